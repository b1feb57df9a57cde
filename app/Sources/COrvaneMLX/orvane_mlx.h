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

void orvane_mlx_destroy(orvane_mlx_engine* engine);

#ifdef __cplusplus
}
#endif

#endif
