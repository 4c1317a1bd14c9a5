// The builds of the mid/side step (MidSideStereo runs the one for this process's CPU path),
// each giving the plain form's sums and differences bit for bit, lines side by side in lanes.
// The two channels are separate granules.
#pragma once

#include "engine/cpu_features.h"

void MidSideStereoPlain(double left[576], double right[576]);
void MidSideStereoSse2(double left[576], double right[576]);
#if KELVO_X86
// Only for a CPU that has AVX2.
void MidSideStereoAvx2(double left[576], double right[576]);
#endif
