// Constant data and the tables built once by DecoderInitialise (read-only afterwards).
#pragma once

#include <cstdint>

// Scale-factor band boundaries by rate row (see RateRow).
extern const uint32_t SfbLong[9][23];
extern const uint32_t SfbShort[9][14];
extern const uint32_t pretab[22];
extern const uint32_t slen1[16];
extern const uint32_t slen2[16];
// nr_of_sfb[row 0..5][kind: 0 long, 1 short, 2 mixed][partition]
extern const uint32_t nr_of_sfb[6][3][4];
extern const double alias_c[8];
extern const double SynthWindowD[257]; // D[0..256] of the standard's synthesis window

// Requantisation (built by BuildRequantiseTables).
// Pow43Table[m] = m^(4/3) for every magnitude DecodeSpectrum gives, 0..15 + 2^13 - 1.
constexpr uint32_t kPow43Count = 8207;
extern double Pow43Table[kPow43Count];
// GlobalGainTable[n + 2] = 2^((n - 210)/4) for n = -2..255.
extern double GlobalGainStorage[258];
inline const double* const GlobalGainTable = GlobalGainStorage + 2;
extern double SubblockGainTable[8];
// Rows extended to 32 entries: the intensity right channel of MPEG-2 reaches 31.
extern double ScalefacGainTable[2][32];
extern double PretabGainTable[2][32][4];

// IMDCT and alias reduction (built by BuildImdctTables).
extern double SineLong[36];
extern double SineShort[12];
extern double ImdctLongCos[36][18];
extern double ImdctShortCos[6][6];
extern double cs[8];
extern double ca[8];

// Matrixing (built by BuildDctTables).
extern double DctTwiddle1[16];
extern double DctTwiddle2[8];
extern double DctTwiddle3[4];
extern double DctTwiddle4[2];
extern double DctTwiddle5;

// Polyphase window in reading order (built by BuildSynthWindow).
extern double SynthWindow[264];

void BuildRequantiseTables();
void BuildImdctTables();
void BuildDctTables();
void BuildSynthWindow();
// Channel gains of the intensity positions (built after the requantisation tables).
void BuildIntensityTables();
