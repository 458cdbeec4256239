/*
 * Hashes two byte ranges as one SHA-256 message, by one of two routes to the same digest. sha256
 * asks the processor once whether it has the needed instructions, then takes either the route
 * built on compress, which does its own padding, or sha256_library, which drives OpenSSL. Calls
 * share only that answer, the fetched digest and one OpenSSL context per thread. Targets other
 * than x86-64 compile the library route alone.
 */
#include "plait/engine/storage/sha256.h"

#include <openssl/evp.h>

#include <cstring>

#include "strata/check.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace plait::storage {

namespace {

// The digest is looked up once per process and a context kept per thread: a lookup and a
// fresh context per chunk cost more than hashing a small change.
const EVP_MD* sha256_md() {
  // A function-local static, so the fetch runs once even when threads race here. The digest is not
  // freed, as it serves until the process ends.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  STRATA_CHECK(md != nullptr, "sha-256 digest available");
  return md;
}

// Lives as a thread_local in sha256_library, so the destructor runs when its thread ends. Creation
// can fail and leave ctx null, which that function checks before use.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

#if defined(__x86_64__)

// True only when SSSE3, SSE4.1 and the SHA extensions are all there, since compress mixes
// instructions of the three and would die on an illegal instruction without one. A processor that
// does not know a CPUID leaf counts as having none.
bool has_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c & (1u << 19)) != 0;
  const bool ssse3 = (c & (1u << 9)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return sse41 && ssse3 && sha;
}

// Aligned to 16 bytes because rounds reads it with an aligned load, which faults on other
// addresses. Group g uses entries 4g to 4g+3, so g runs from 0 to 15.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Lets single functions use these instructions while the rest of the file is built for the plain
// target. The inlined helpers need the same target as compress, or they could not be inlined into
// it.
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds on message words m, their constants k added.
SHA_TARGET inline __attribute__((always_inline)) void rounds(__m128i& state0, __m128i& state1, __m128i m, int g) {
  __m128i k = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
  state1 = _mm_sha256rnds2_epu32(state1, state0, k);
  // One instruction does two rounds and reads only the low two words of k, so the upper two are
  // moved down for the second pair. The two states trade roles after each pair; after four rounds
  // each is back in its own variable.
  k = _mm_shuffle_epi32(k, 0x0E);
  state0 = _mm_sha256rnds2_epu32(state0, state1, k);
}

// w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16], four words at a time: the next four
// from the last sixteen, oldest first.
SHA_TARGET inline __attribute__((always_inline)) __m128i next_words(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  // With w0 holding t-16 to t-13 and w3 holding t-4 to t-1, the shift across w3 and w2 picks out
  // w[t-7] to w[t-4]. The msg1 step adds the s0 terms to w0; msg2 adds the s1 terms, two of which
  // depend on words it has just made.
  return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
}

// Runs the compression function over whole 64-byte blocks. Written out in full so the message
// words stay in registers: as a loop they were kept in memory, and the schedule's chain
// through stores and loads was slower than the rounds.
SHA_TARGET void compress(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  // Reverses the bytes within each 32-bit word, as SHA-256 reads its message big-endian and the
  // processor loads little-endian.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The SHA instructions want the state as ABEF and CDGH, not in memory order. The letters beside
  // these lines name the lanes from highest to lowest. The state keeps this layout over all blocks
  // and is put back after the loop.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);              // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);        // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), swap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), swap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), swap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), swap);
    rounds(state0, state1, w0, 0);
    rounds(state0, state1, w1, 1);
    rounds(state0, state1, w2, 2);
    rounds(state0, state1, w3, 3);
    // Each new group overwrites the oldest one, so the arguments rotate by one from step to step.
    // Twelve such steps add 48 words to the 16 of the block, one for each of the 64 rounds.
    w0 = next_words(w0, w1, w2, w3);
    rounds(state0, state1, w0, 4);
    w1 = next_words(w1, w2, w3, w0);
    rounds(state0, state1, w1, 5);
    w2 = next_words(w2, w3, w0, w1);
    rounds(state0, state1, w2, 6);
    w3 = next_words(w3, w0, w1, w2);
    rounds(state0, state1, w3, 7);
    w0 = next_words(w0, w1, w2, w3);
    rounds(state0, state1, w0, 8);
    w1 = next_words(w1, w2, w3, w0);
    rounds(state0, state1, w1, 9);
    w2 = next_words(w2, w3, w0, w1);
    rounds(state0, state1, w2, 10);
    w3 = next_words(w3, w0, w1, w2);
    rounds(state0, state1, w3, 11);
    w0 = next_words(w0, w1, w2, w3);
    rounds(state0, state1, w0, 12);
    w1 = next_words(w1, w2, w3, w0);
    rounds(state0, state1, w1, 13);
    w2 = next_words(w2, w3, w0, w1);
    rounds(state0, state1, w2, 14);
    w3 = next_words(w3, w0, w1, w2);
    rounds(state0, state1, w3, 15);
    // The state from before the block is added back in, word by word modulo 2^32; the next block
    // starts from this sum.
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);         // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);      // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);   // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);      // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// Call only where has_sha_instructions returned true. Messages of up to 247 bytes are padded in a
// single buffer; longer ones run through feed, which compresses whole blocks where they lie and
// copies only the pieces around them.
std::array<std::uint8_t, 32> sha256_instructions(std::span<const std::uint8_t> first,
                                                 std::span<const std::uint8_t> second) {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const std::uint64_t total = static_cast<std::uint64_t>(first.size()) + second.size();
  std::array<std::uint8_t, 32> out;
  const auto digest = [&] {
    for (int i = 0; i < 8; ++i) {
      // The digest is the eight state words in order, each with its highest byte first.
      const std::uint32_t be = __builtin_bswap32(state[i]);
      std::memcpy(out.data() + 4 * i, &be, 4);
    }
    return out;
  };
  // A change is mostly a block or a few: the whole message, padding and length are laid out
  // in one buffer and compressed in one call. Fed piece by piece, the small writes into the
  // block stalled its wide reads, and every block paid the state's shuffles in and out.
  constexpr std::size_t kWhole = 256;
  // The 9 bytes are the 0x80 marker and the 64-bit length that end every message. Rounding up, 55
  // bytes still fit one block, 56 need two, and 247 fill the buffer's four exactly.
  if (total + 9 <= kWhole) {
    alignas(16) std::uint8_t buf[kWhole];
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!first.empty()) std::memcpy(buf, first.data(), first.size());
    if (!second.empty()) std::memcpy(buf + first.size(), second.data(), second.size());
    const std::size_t blocks = (total + 9 + 63) / 64;
    const std::size_t end = blocks * 64;
    buf[total] = 0x80;
    std::memset(buf + total + 1, 0, end - 8 - (total + 1));
    const std::uint64_t bits = __builtin_bswap64(total * 8);
    std::memcpy(buf + end - 8, &bits, 8);
    compress(state, buf, blocks);
    return digest();
  }
  std::uint8_t block[64];
  std::size_t fill = 0;
  // Tops up a partly filled block first, then compresses whole blocks straight from the input and
  // keeps the tail; fill is below 64 on return. With 10 bytes and then 300, the second call takes
  // 54 to complete the block, compresses 192 in place and leaves 54.
  auto feed = [&](std::span<const std::uint8_t> in) {
    const std::uint8_t* p = in.data();
    std::size_t n = in.size();
    if (fill > 0 && n > 0) {
      const std::size_t take = std::min(64 - fill, n);
      std::memcpy(block + fill, p, take);
      fill += take;
      p += take;
      n -= take;
      if (fill < 64) return;
      compress(state, block, 1);
      fill = 0;
    }
    if (n >= 64) {
      compress(state, p, n / 64);
      p += n / 64 * 64;
      n %= 64;
    }
    if (n > 0) {
      std::memcpy(block, p, n);
      fill = n;
    }
  };
  feed(first);
  feed(second);
  const std::uint64_t bits = total * 8;
  block[fill++] = 0x80;
  // No room is left for the 8 length bytes, so this block is zero-filled and the length goes into
  // one more. A 250-byte message leaves 58 bytes, 59 with the marker, and takes this path.
  if (fill > 56) {
    std::memset(block + fill, 0, 64 - fill);
    compress(state, block, 1);
    fill = 0;
  }
  std::memset(block + fill, 0, 56 - fill);
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  compress(state, block, 1);
  return digest();
}

#endif

}  // namespace

std::array<std::uint8_t, 32> sha256_library(std::span<const std::uint8_t> first,
                                            std::span<const std::uint8_t> second) {
  std::array<std::uint8_t, 32> out{};
  thread_local DigestContext context;
  EVP_MD_CTX* ctx = context.ctx;
  STRATA_CHECK(ctx != nullptr, "sha-256 context");
  unsigned int len = 0;
  // Initialising again resets the thread's context, so nothing of an earlier message carries over.
  // The chain stops at the first call that fails.
  const bool ok = EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, first.data(), first.size()) == 1 &&
                  EVP_DigestUpdate(ctx, second.data(), second.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  STRATA_CHECK(ok && len == 32, "sha-256 digest");
  return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
#if defined(__x86_64__)
  static const bool hardware = has_sha_instructions();
  if (hardware) return sha256_instructions(first, second);
#endif
  return sha256_library(first, second);
}

}  // namespace plait::storage
