#include <benchmark/benchmark.h>

#include <string>

#include "core/import/RichTextImporter.h"

using namespace inkslate;

namespace {

std::string repeated(const std::string& piece, std::int64_t times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (std::int64_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A long page of styled paragraphs and list items: each block adds its attributes once.
void BM_ImportLargeHtmlPage(benchmark::State& state) {
    std::string html = "<html><body>" +
                       repeated("<p>Some <b>bold</b> and <i>italic</i> text with a <a href=\"https://x.y/\">link</a>.</p>"
                                "<ul><li>item <code>code</code></li></ul>",
                                state.range(0)) +
                       "</body></html>";
    for (auto _ : state) benchmark::DoNotOptimize(RichTextImporter::semanticStringFromHTML(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ImportLargeHtmlPage)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

// Unclosed tags that the pre-pass patterns look for: every attempt once ran to the end.
void BM_ImportUnclosedTags(benchmark::State& state, const char* tag) {
    std::string html = repeated(tag, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(RichTextImporter::semanticStringFromHTML(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK_CAPTURE(BM_ImportUnclosedTags, blockquote, "<blockquote ")->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportUnclosedTags, input, "<input ")->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
// Every unclosed element is a parse error; gumbo once copied its open-element stack into each.
BENCHMARK_CAPTURE(BM_ImportUnclosedTags, div, "<div>")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
