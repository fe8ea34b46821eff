/*
 * Maps a height to its nearest storey: 6.1 gives 2.
 */
#include "app/framework/storey.h"

int32_t StoreyFromHeight(float y) { return static_cast<int32_t>(y * 0.24875621f + 0.5f); }
