// What bench_floods and its reference, bench_flood_reader, share: the type of the client message
// the reader echoes.
#pragma once

inline constexpr char READER_END_TYPE[] = "VARNOBEAM_BENCH_FLOOD_END";
