/* The layout of the Windows player that carries its song: two sections
   instead of the usual six, so that little is lost to rounding each one up
   to 512 bytes in the file.

   Code, read-only data (the song) and the import tables share the first:
   nothing in it is written by the program. The loader writes the addresses it
   binds into the import address table, which it unprotects for that wherever
   a linker places it. The import lookup tables are left out: a directory
   entry without one has the loader read the names through the address table
   itself, which holds them until it is bound. ld finds the import directory
   and address table through the symbols named after their input sections;
   it takes their values as image-relative, hence ABSOLUTE(.) - base.

   The writable data and the zeroed data make the second, which has no bytes
   in the file while nothing writable starts non-zero. Everything else
   (unwind and debug tables, constructor lists) is dropped: the player runs
   no constructors and throws nothing. */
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
    /* As the default script has them: directory and its end, address
       table, names. */
    . = ALIGN(4);
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    __IAT_start__ = .;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*))
    *(.bss) *(COMMON)
  }
  /DISCARD/ :
  {
    *(.idata$4)
    *(.debug*) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.pdata*) *(.xdata*) *(.eh_frame*) *(.ctors*) *(.dtors*) *(.CRT*) *(.tls*)
  }
}
