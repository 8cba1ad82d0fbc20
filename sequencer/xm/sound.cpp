// FastTracker 2's end of a channel's tick: fadeout, the volume and panning
// envelopes (one routine serves both) and auto-vibrato, which give the
// final volume, pan and period that the core hands the voice; and Lxx, which
// moves the envelopes.
#include "sequencer/shared/sine_tables.h"
#include "sequencer/xm/xm_rules.h"

namespace {

struct EnvelopeShape {
    const EnvPoint* points;
    int32_t count;
    uint8_t type, sustain, loop_start, loop_end;
};

// XM's envelopes: 12 points at most, and one sustain point (the sustain
// loop's start).
EnvelopeShape shape_of(const Envelope& e) {
    return {e.points, e.count < XM_ENV_POINTS ? e.count : XM_ENV_POINTS, e.flags, e.sustain_start, e.loop_start,
            e.loop_end};
}

EnvelopeShape volume_shape(const Instrument* ins) { return shape_of(ins->volume_envelope); }
EnvelopeShape pan_shape(const Instrument* ins) { return shape_of(ins->pan_envelope); }

// A point's level as FastTracker 2 reads it: a signed byte, in 8.8.
int32_t point_level(const EnvPoint& p) { return int32_t(int8_t(p.y & 0xFF)) * 256; }

// The slope from point a to point b in 8.8 per tick (b.x > a.x): the rise is
// taken as a signed byte.
int32_t slope(const EnvPoint& a, const EnvPoint& b) {
    return (int32_t(int8_t((b.y - a.y) & 0xFF)) * 256) / (b.x - a.x);
}

// One tick of an envelope; returns its level, 0..64 << 8. The counter and
// the level are 16-bit quantities in FastTracker 2, and wrap as there. An
// envelope of one point or none holds the level of its first point (the file
// always stores twelve).
int32_t envelope_tick(EnvelopeState* e, const EnvelopeShape& s, bool sustained) {
    bool started_segment = false;
    const int32_t last = s.count > 0 ? s.count - 1 : 0;
    int32_t pos = e->point < last ? e->point : last;
    e->counter = (e->counter + 1) & 0xFFFF;
    if (e->counter == s.points[pos].x) {
        e->level = point_level(s.points[pos]);
        pos += 1;
        if (s.type & ENV_LOOP) {
            pos -= 1;
            // A loop ending on a held sustain point waits there instead.
            if (pos == s.loop_end && s.loop_start < s.count &&
                (!(s.type & ENV_SUSTAIN) || pos != s.sustain || sustained)) {
                pos = s.loop_start;
                e->counter = s.points[pos].x;
                e->level = point_level(s.points[pos]);
            }
            pos += 1;
        }
        if (pos < s.count) {
            if ((s.type & ENV_SUSTAIN) && sustained && pos - 1 == s.sustain) {
                e->delta = 0;
            } else {
                e->point = pos;
                e->delta = 0;
                const EnvPoint& a = s.points[pos - 1];
                const EnvPoint& b = s.points[pos];
                if (b.x > a.x) {
                    e->delta = slope(a, b);
                    started_segment = true;
                }
            }
        } else {
            e->delta = 0;
        }
    }
    if (!started_segment) e->level = int16_t(e->level + e->delta);
    int32_t value = e->level & 0xFFFF;
    // FastTracker 2 tests the high byte unsigned: past 64 up to 160 (a level
    // that overshot) reads as full, above (one that fell below 0) as
    // silence, and the slope stops. A segment's first tick is not tested
    // there; here it is too, so that points above 64 in a damaged file give
    // no level out of range.
    const int32_t high = value >> 8;
    if (high > 64) {
        value = high <= 160 ? 64 * 256 : 0;
        if (!started_segment) e->delta = 0;
    }
    return value;
}

// Lxx for one envelope: the state it would have after the given ticks.
void place_envelope(EnvelopeState* e, const EnvelopeShape& s, uint8_t position) {
    e->counter = (position - 1) & 0xFFFF;
    int32_t pos = 0;
    bool at_point = true;
    int32_t ticks = position;
    if (s.count > 1) {
        pos = 1;
        for (int32_t i = 0; i < s.count - 1; ++i) {
            if (ticks < s.points[pos].x) {
                pos -= 1;
                ticks -= s.points[pos].x;
                if (ticks == 0) {
                    at_point = false;
                    break;
                }
                if (s.points[pos + 1].x <= s.points[pos].x) break;
                e->delta = slope(s.points[pos], s.points[pos + 1]);
                e->level = point_level(s.points[pos]) + int16_t(e->delta * (ticks - 1));
                pos += 1;
                at_point = false;
                break;
            }
            pos += 1;
        }
        if (at_point) pos -= 1;
        // A position before a point whose next one does not lie later
        // leaves FastTracker 2 reading the point before the first; the
        // first stands in for it.
        if (pos < 0) pos = 0;
    }
    if (at_point) {
        e->delta = 0;
        e->level = point_level(s.points[pos]);
    }
    if (pos >= s.count) pos = s.count > 0 ? s.count - 1 : 0;
    e->point = pos;
}

int32_t auto_vibrato(TrackerChannel* ch) {
    const Instrument* ins = ch->instrument;
    int32_t depth;
    if (ch->playing.autovib_sweep > 0) {
        depth = ch->playing.autovib_sweep;
        // The sweep grows only while the note is held.
        if (ch->playing.sustained) {
            depth = (depth + ch->playing.autovib_depth) & 0xFFFF;
            if ((depth >> 8) > ins->vib_depth) {
                depth = ins->vib_depth << 8;
                ch->playing.autovib_sweep = 0;
            }
            ch->playing.autovib_depth = depth;
        }
    } else {
        depth = ch->playing.autovib_depth;
    }
    ch->playing.autovib_pos = uint8_t(ch->playing.autovib_pos + ins->vib_rate);
    const uint8_t pos = ch->playing.autovib_pos;
    int32_t wave;
    switch (ins->vib_type) {
    case 1: wave = pos > 127 ? 64 : -64; break;
    case 2: wave = (((pos >> 1) + 64) & 127) - 64; break;
    case 3: wave = (((-(pos >> 1)) + 64) & 127) - 64; break;
    // The sine starts downward in periods, that is upward in pitch.
    default: wave = -auto_vibrato_sine(pos); break;
    }
    return int16_t((wave * 4 * int16_t(depth)) >> 16);
}

}  // namespace

void xm_set_envelope_position(TrackerChannel* ch, uint8_t position) {
    const Instrument* ins = ch->instrument;
    const uint8_t volume_type = ins->volume_envelope.flags;
    if (volume_type & ENV_ON) place_envelope(&ch->playing.volume_envelope, volume_shape(ins), position);
    // FastTracker 2 moves the panning envelope only when the volume
    // envelope's sustain is on.
    if (volume_type & ENV_SUSTAIN) place_envelope(&ch->playing.pan_envelope, pan_shape(ins), position);
}

void xm_sound(TrackerSequencer* seq, TrackerChannel* ch) {
    const Instrument* ins = ch->instrument;
    if (!ch->playing.sustained) {
        if (ch->playing.fadeout_level >= ch->playing.fadeout_speed) {
            ch->playing.fadeout_level -= ch->playing.fadeout_speed;
        } else {
            ch->playing.fadeout_level = 0;
            ch->playing.fadeout_speed = 0;
        }
    }
    // Volume, 0..256, in FastTracker 2's steps: the envelope's whole level
    // (0..64) x the channel's volume (0..64) x the fadeout (0..32768, half
    // the level kept here) >> 18, then x the global volume (0..64) >> 7.
    // Without an envelope the volume counts 16 times (64 x 16 / 4).
    const uint32_t fadeout = uint32_t(ch->playing.fadeout_level) >> 1;
    uint32_t volume;
    if (ins->volume_envelope.flags & ENV_ON) {
        const uint32_t level =
            uint32_t(envelope_tick(&ch->playing.volume_envelope, volume_shape(ins), ch->playing.sustained)) >> 8;
        volume = (level * uint32_t(ch->out_volume) * fadeout) >> 18;
    } else {
        volume = ((uint32_t(ch->out_volume) << 4) * fadeout) >> 16;
    }
    ch->final_volume = int32_t((volume * uint32_t(seq->global_volume)) >> 7);

    if (ins->pan_envelope.flags & ENV_ON) {
        const int32_t level = envelope_tick(&ch->playing.pan_envelope, pan_shape(ins), ch->playing.sustained);
        const int32_t room = 128 - (ch->out_pan > 128 ? ch->out_pan - 128 : 128 - ch->out_pan);
        ch->final_pan = (ch->out_pan + ((int16_t(level - 32 * 256) * room) >> 13)) & 0xFF;
    } else {
        ch->final_pan = ch->out_pan;
    }
    if (ch->pan_moved || (ins->pan_envelope.flags & ENV_ON)) ch->heard_pan = ch->final_pan;
    ch->pan_moved = false;

    if (ins->vib_depth > 0) {
        int32_t period = (ch->out_period + auto_vibrato(ch)) & 0xFFFF;
        if (period > 31999) period = 0;
        ch->final_period = period;
    } else {
        ch->final_period = ch->out_period;
    }
}
