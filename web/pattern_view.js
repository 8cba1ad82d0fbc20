// The pattern view: the pattern being heard, one column per channel in
// the notation of the tracker of the song's format, scrolled so the row being heard sits in the
// middle, highlighted, with a volume meter over each channel. A click on a
// channel's header asks for its mute to be toggled (onToggle), and the
// header shows whether it is muted. app.js gives it the song's patterns,
// the channels muted and, every frame, the position heard.
import { CELL, CELL_BYTES, NOTE_KEY_OFF } from './xmring.js';

const NOTES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const HEX = '0123456789ABCDEF';
const EFFECT_LETTERS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
// The volume column's commands by high nibble, from 0x6: slide down and up,
// fine down and up, vibrato speed and depth, panning, pan slides, portamento.
const VOLUME_COMMANDS = ['-', '+', '\u25BC', '\u25B2', 'S', 'V', 'P', '\u25C0', '\u25B6', 'M'];

const hex2 = (v) => HEX[v >> 4] + HEX[v & 15];

// Each format's own notation (see notationFor): the note's octave as its
// tracker numbers it, and how instrument, volume and effect are written.
export function noteText(note, notation = XM) {
    if (note === 0) return null;
    if (note === NOTE_KEY_OFF) return notation.off;
    if (note > NOTE_KEY_OFF) return '???';
    const n = note - 1;
    return NOTES[n % 12] + (Math.floor(n / 12) - notation.octaveShift);
}

export function volumeText(v) {
    if (v < 0x10) return null;
    if (v <= 0x50) return hex2(v - 0x10);
    if (v < 0x60) return null;  // 0x51-0x5F do nothing
    return VOLUME_COMMANDS[(v >> 4) - 6] + HEX[v & 15];
}

export function effectText(effect, param) {
    if (effect === 0 && param === 0) return null;
    return (EFFECT_LETTERS[effect] ?? '?') + hex2(param);
}

const dec2 = (v) => String(v).padStart(2, '0');

// FastTracker 2: hexadecimal instruments and volumes, a volume column of
// commands, key-off as ===.
const XM = { octaveShift: 0, off: '===', instrument: hex2, volume: volumeText, effect: effectText };
// ProTracker names the Amiga's three octaves 1 to 3 (FastTracker 2's 3 to
// 5), has no volume column and no key-off.
const MOD = { octaveShift: 2, off: '===', instrument: hex2, volume: null, effect: effectText };
// Scream Tracker 3: decimal instruments and volumes, commands by letter (A
// is 1 in the cell), the note cut as ^^.
const S3M = {
    octaveShift: 0, off: '^^.', instrument: dec2,
    volume: (v) => v >= 0x10 && v <= 0x50 ? dec2(v - 0x10) : null,
    effect: (e, p) => e === 0 && p === 0 ? null
        : (e >= 1 && e <= 26 ? String.fromCharCode(64 + e) : '.') + hex2(p),
};

// The notation of a format as XmrSongInfo numbers it (0 XM, 1 MOD, 2 S3M).
export const notationFor = (format) => [XM, MOD, S3M][format] ?? XM;

// One cell as HTML: note, instrument, volume, effect; what is empty is dots.
function cellHtml(cells, at, notation) {
    const note = noteText(cells[at + CELL.note], notation);
    const instrument = cells[at + CELL.instrument];
    const ins = instrument ? notation.instrument(instrument) : null;
    const fx = notation.effect(cells[at + CELL.effect], cells[at + CELL.param]);
    const part = (text, cls, empty) => text === null
        ? `<span class="empty">${empty}</span>` : `<span class="${cls}">${text}</span>`;
    const noteClass = note === notation.off ? 'off' : 'note';
    const vol = notation.volume ? ` ${part(notation.volume(cells[at + CELL.volume]), 'vol', '\u00B7\u00B7')}` : '';
    return `<span class="cell">${part(note, noteClass, '\u00B7\u00B7\u00B7')} ${part(ins, 'ins', '\u00B7\u00B7')}` +
           `${vol} ${part(fx, 'fx', '\u00B7\u00B7\u00B7')}</span>`;
}

export class PatternView {
    constructor(root) {
        this.root = root;
        this.meters = root.querySelector('.meters');
        this.window = root.querySelector('.rows-window');
        this.rowsBox = root.querySelector('.rows');
        this.onToggle = null;  // called with the channel (from 0) whose header was clicked
        this.meters.addEventListener('click', (e) => {
            const meter = e.target.closest('.meter');
            if (meter && this.onToggle) this.onToggle(Number(meter.dataset.channel));
        });
        this.clear();
    }

    clear() {
        this.pattern = -1;
        this.row = -1;
        this.current = null;
        this.shownLevels = new Float32Array(32);
        this.cache = new Map();
        this.rowsBox.innerHTML = '';
        this.meters.innerHTML = '';
        this.rowsBox.style.transform = '';
    }

    // song: {channels, format, pattern(p) -> {rows, cells}}
    setSong(song) {
        this.clear();
        this.song = song;
        this.notation = notationFor(song.format);
        let html = '<span class="num"></span>';
        for (let c = 0; c < song.channels; c++) {
            html += `<button type="button" class="meter" data-channel="${c}" aria-pressed="false" ` +
                    `title="Channel ${c + 1}: click to mute or unmute"><span class="label">${c + 1}</span>` +
                    `<span class="bar"><span class="fill"></span></span></button>`;
        }
        this.meters.innerHTML = html;
        this.fills = Array.from(this.meters.querySelectorAll('.fill'));
    }

    // Marks the headers of the channels of muted's bits (bit c: channel c + 1).
    showMuted(muted) {
        for (const meter of this.meters.querySelectorAll('.meter')) {
            const on = ((BigInt(muted) >> BigInt(meter.dataset.channel)) & 1n) === 1n;
            meter.classList.toggle('muted', on);
            meter.setAttribute('aria-pressed', on);
        }
    }

    patternHtml(p) {
        let html = this.cache.get(p);
        if (html !== undefined) return html;
        const { rows, cells } = this.song.pattern(p);
        const channels = this.song.channels;
        const parts = [];
        for (let r = 0; r < rows; r++) {
            const beat = r % 16 === 0 ? ' measure' : r % 4 === 0 ? ' beat' : '';
            let row = `<div class="row${beat}" data-row="${r}"><span class="num">${String(r).padStart(2, '0')}</span>`;
            for (let c = 0; c < channels; c++) row += cellHtml(cells, (r * channels + c) * CELL_BYTES, this.notation);
            parts.push(row + '</div>');
        }
        html = parts.join('');
        this.cache.set(p, html);
        return html;
    }

    // Shows pattern p with row highlighted and the channels' levels (0..255).
    show(p, row, levels) {
        if (p !== this.pattern) {
            this.pattern = p;
            this.row = -1;
            this.rowsBox.innerHTML = this.patternHtml(p);
            this.rowsBox.dataset.pattern = p;
        }
        if (row !== this.row) {
            this.current?.classList.remove('current');
            this.current = this.rowsBox.children[row] ?? null;
            this.current?.classList.add('current');
            this.row = row;
            if (this.current) {
                const middle = this.window.clientHeight / 2 - this.current.offsetHeight / 2;
                this.rowsBox.style.transform = `translateY(${middle - this.current.offsetTop}px)`;
            }
        }
        if (levels && this.fills) {
            for (let c = 0; c < this.fills.length; c++) {
                // Meters fall back gently, as a level meter's needle does.
                const shown = Math.max(levels[c], this.shownLevels[c] * 0.85);
                this.shownLevels[c] = shown;
                // On a square-root scale, so quiet channels still show.
                this.fills[c].style.transform = `scaleX(${Math.sqrt(shown / 255).toFixed(3)})`;
            }
        }
    }
}
