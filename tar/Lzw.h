#pragma once
// The Unix compress (.Z) coder: a writer and a reader, each owning its buffered file.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Set on failure: 0 not initialised, 1 out of memory, 5 corrupt input, 9 write error.
extern int lzerror;
// Texts for the codes 0-10, for diagnostics.
extern const char* const lzerrlist[11];

struct lzw_context;

// Writer: appends a .Z stream to the file at path; bits is the maximum code width (9-16).
lzw_context* lzwcreat(const char* path, long sizeHint, int bits);
// The same on a file descriptor open for writing, which the writer then owns
// (on failure it stays the caller's).
lzw_context* lzwfdcreat(int fd, long sizeHint, int bits);
// Answers count, or -1 on a write error.
long lzwwrite(lzw_context* context, const void* bytes, std::size_t count);
// Writes the last code and the remaining bits: 0, or -1 on a write error.
int lzwclose(lzw_context* context);
// Closes the file and frees the writer: 0, or -1 when the close fails.
int lzwfree(lzw_context* context);

// Reader: null when the file cannot be opened or holds no .Z stream.
lzw_context* lzwopen(const char* path);
// Decoded bytes (up to count), 0 at the end of the data, -1 on corrupt data or a read error
// (only once the bytes decoded before it were handed out).
long lzwread(lzw_context* context, void* buffer, std::size_t count);
int lzwrelease(lzw_context* context);
// How far the coder has come in its file, in bytes; -1 without a file.
int64_t lzwtell(const lzw_context* context);
