#include "core/search/SubstringFinder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace inkslate {

template <>
std::size_t SubstringFinder<char>::find(std::string_view text, std::size_t from) const {
    std::size_t n = needle_.size();
    if (n <= 1 || from >= text.size()) return text.find(needle_, from);
#if defined(__SSE2__)
    const char* data = text.data();
    const __m128i first = _mm_set1_epi8(needle_.front());
    const __m128i last = _mm_set1_epi8(needle_.back());
    std::size_t at = from;
    // A block of sixteen candidate starts needs its last unit's sixteen positions in the text.
    for (; at + n - 1 + 16 <= text.size(); at += 16) {
        __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        while (mask != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(data + at + bit + 1, needle_.data() + 1, n - 2) == 0) return at + bit;
            mask &= mask - 1;
        }
    }
    return text.find(needle_, at);
#else
    return text.find(needle_, from);
#endif
}

template <>
std::size_t SubstringFinder<char16_t>::find(std::u16string_view text, std::size_t from) const {
    return text.find(needle_, from);
}

}  // namespace inkslate
