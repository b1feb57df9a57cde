/* The inference bridge: a flat C interface between the generation session and the model.
 * No C++ type and no exception crosses it; errors are NUL-terminated text written into
 * the caller's buffer. */
#ifndef ORVANE_MLX_H
#define ORVANE_MLX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvane_mlx_engine orvane_mlx_engine;

orvane_mlx_engine* orvane_mlx_create(const char* mlxfn_path, const char* state_path, int32_t warmup_steps,
                                     char* err, size_t err_len);

int32_t orvane_mlx_generate_frame(orvane_mlx_engine* engine, const int32_t* style_tokens,
                                  int32_t masked_tail_levels, const int32_t* notes, int32_t drumless,
                                  float temperature, int32_t top_k, float cfg_musiccoca, float cfg_notes,
                                  float cfg_drums, float* out, char* err, size_t err_len);

/* Seeds the model's random state for the stream that follows: the state array that the state
 * file's metadata "random_state" names (for example "state_0") is filled from `seed`, so the
 * same seed repeats a stream exactly and different seeds give different ones. A model whose
 * state names no random state has nothing to seed: 0, and the state stays as it was. Call it
 * after orvane_mlx_create and before the first frame. 0 on success, −1 on failure. */
int32_t orvane_mlx_seed(orvane_mlx_engine* engine, uint64_t seed, char* err, size_t err_len);

/* Starts the stream over for a new station: the state returns to the state file's (as
 * orvane_mlx_create left it) and is then seeded with `seed` as orvane_mlx_seed does, so the
 * next frame has no memory of what the model played before and renders from silence. 0 on
 * success, −1 on failure (the state is then as it was). */
int32_t orvane_mlx_restart(orvane_mlx_engine* engine, uint64_t seed, char* err, size_t err_len);

void orvane_mlx_destroy(orvane_mlx_engine* engine);

#ifdef __cplusplus
}
#endif

#endif
