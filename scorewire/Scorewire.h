// libscorewire.so: the client of the tournament API server. Every call blocks until its
// exchange has ended (bounded by the TIMEOUT of config.ini) and returns 0 for success,
// -1 for failure. config.ini lies beside the library: section APISERVER, URL the server's
// base address ending in "/", TIMEOUT milliseconds (default 30000).
//
// The reading calls hand their reply back in two calls: (sid, player, nullptr, &length)
// fetches the reply and reports its length in bytes; (sid, player, buffer, &length) with a
// buffer of length + 1 bytes then copies it there, zero-terminated, without a request.
// Both calls come from the same thread. The program links the same libcurl as the library;
// nothing is freed across the boundary.
#pragma once

#if defined(SCOREWIRE_BUILD)
#define SCOREWIRE_API __attribute__((visibility("default")))
#else
#define SCOREWIRE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

SCOREWIRE_API int GetGameInfoSync(const char* sid, int player, char* buffer, int* length);
SCOREWIRE_API int GetTeamInfoSync(const char* sid, int player, char* buffer, int* length);
SCOREWIRE_API int GetGameStateSync(const char* sid, int player, char* buffer, int* length);
// data is URL-encoded into the query.
SCOREWIRE_API int CreateTeamInfoSync(const char* sid, int player, const char* data);
// data may be null: the query then has no "data" key.
SCOREWIRE_API int UpdateGameStateSync(const char* sid, int player, int state, const char* data);
SCOREWIRE_API int UpdateGameScoreSync(const char* sid, int player, int round, int win, int lose);
SCOREWIRE_API int UpdateGameResultSync(const char* sid, int player, int round, const char* data);
// Posts the file as the multipart part "record"; 0 only when the server took it.
SCOREWIRE_API int UploadVideoFileSync(const char* sid, int player, const char* path);

#ifdef __cplusplus
}
#endif
