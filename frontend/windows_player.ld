/* The layout of the Windows player that carries its song: three sections
   instead of the usual six, so the headers fit in 512 bytes and less is lost
   to rounding each section up to 512. Code and read-only data (the song)
   share one section, as neither is written; the import tables sit with the
   writable data, since the loader writes the addresses it binds into them.
   Everything else (unwind and debug tables, constructor lists) is dropped:
   the player runs no constructors and throws nothing. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*))
    /* The start-up code that reads this list is not linked; it is empty. */
    ___RUNTIME_PSEUDO_RELOC_LIST__ = .;
    ___RUNTIME_PSEUDO_RELOC_LIST_END__ = .;
  }
  .idata BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*))
    /* As the default script has them: directory, its end, lookup tables,
       address table, names. */
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug*) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.pdata*) *(.xdata*) *(.eh_frame*) *(.ctors*) *(.dtors*) *(.CRT*) *(.tls*)
  }
}
