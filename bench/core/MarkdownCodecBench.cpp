#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The reference: cmark-gfm parses the whole note with the same extensions and renders HTML.
void BM_CmarkGfmParseAndRenderHtml(benchmark::State& state) {
    cmark_gfm_core_extensions_ensure_registered();
    std::string note(1 << 20, 'a');
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        for (const char* name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, note.data(), note.size());
        cmark_node* document = cmark_parser_finish(parser);
        char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
        benchmark::DoNotOptimize(html);
        std::free(html);
        cmark_node_free(document);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_CmarkGfmParseAndRenderHtml)->Unit(benchmark::kMillisecond);

}  // namespace
