// The preparation that playback and offline rendering share: ring geometry,
// ramp length, voices, the song's playing state, channels and the buffers.
// song_play and the render entry both call it, so they start identically.
#pragma once

struct Song;

// Everything song_play does before it opens the device.
void playback_prepare(Song* song);
// The PCM ring and the 16-byte aligned float buffer.
void playback_alloc_ring();
void playback_alloc_mix_buffer();
// Fills every block of the ring once, in order.
void playback_fill_ring();
