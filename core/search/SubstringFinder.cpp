#include "core/search/SubstringFinder.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inkslate {

namespace {

// Whether the units between a candidate's first two and its last equal the needle's. Needles
// are mostly short words: a loop costs less than a call.
inline bool middleMatches(const char* candidate, const std::string& needle) {
    const std::size_t n = needle.size();
    if (n > 16) return std::memcmp(candidate + 2, needle.data() + 2, n - 3) == 0;
    for (std::size_t k = 2; k + 1 < n; ++k) {
        if (candidate[k] != needle[k]) return false;
    }
    return true;
}

#if defined(__x86_64__)

// Sixteen candidate starts at a time (SSE2 is part of every x86-64), sorted out by the
// needle's first, second and last units: in folded prose the first and last alone leave many.
std::size_t findSse2(std::string_view text, std::size_t at, const std::string& needle) {
    std::size_t n = needle.size();
    const char* data = text.data();
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i second = _mm_set1_epi8(needle[1]);
    const __m128i last = _mm_set1_epi8(needle.back());
    // A block of candidate starts needs the positions of their last units in the text too.
    for (; at + n - 1 + 16 <= text.size(); at += 16) {
        __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        __m128i seconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(seconds, second)), _mm_cmpeq_epi8(ends, last))));
        for (; mask != 0; mask &= mask - 1) {
            std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (middleMatches(data + candidate, needle)) return candidate;
        }
    }
    return text.find(needle, at);
}

// The same thirty-two at a time, where the processor has AVX2.
__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view text, std::size_t at, const std::string& needle) {
    std::size_t n = needle.size();
    const char* data = text.data();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i second = _mm256_set1_epi8(needle[1]);
    const __m256i last = _mm256_set1_epi8(needle.back());
    for (; at + n - 1 + 32 <= text.size(); at += 32) {
        __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        __m256i seconds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + n - 1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(seconds, second)),
            _mm256_cmpeq_epi8(ends, last))));
        for (; mask != 0; mask &= mask - 1) {
            std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (middleMatches(data + candidate, needle)) return candidate;
        }
    }
    return findSse2(text, at, needle);
}

bool hasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif

}  // namespace

template <>
std::size_t SubstringFinder<char>::find(std::string_view text, std::size_t from) const {
    if (needle_.size() <= 1 || from >= text.size()) return text.find(needle_, from);
#if defined(__x86_64__)
    return hasAvx2() ? findAvx2(text, from, needle_) : findSse2(text, from, needle_);
#else
    return text.find(needle_, from);
#endif
}

template <>
std::size_t SubstringFinder<char16_t>::find(std::u16string_view text, std::size_t from) const {
    return text.find(needle_, from);
}

}  // namespace inkslate
