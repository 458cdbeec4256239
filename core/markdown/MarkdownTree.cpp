#include "core/markdown/MarkdownTree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// Exported by the libraries but not declared in their public headers.
extern "C" {
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
int cmark_utf8proc_is_punctuation(int32_t uc);
int cmark_utf8proc_is_space(int32_t uc);
}

namespace inkslate {

namespace {

constexpr std::size_t strikethroughExtension = 1;

cmark_node* raw(void* node) { return static_cast<cmark_node*>(node); }

// Registered once per process; cmark keeps the extensions in a global registry.
const std::array<cmark_syntax_extension*, 3>& extensions() {
    static const std::array<cmark_syntax_extension*, 3> found = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return std::array<cmark_syntax_extension*, 3>{cmark_find_syntax_extension("table"),
                                                      cmark_find_syntax_extension("strikethrough"),
                                                      cmark_find_syntax_extension("tasklist")};
    }();
    return found;
}

// Iterates rather than recurses: nesting in a note's text can be arbitrarily deep.
void appendPlainText(cmark_node* root, std::string& out) {
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter);
        cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_HTML_INLINE) {
            if (const char* literal = cmark_node_get_literal(node)) out += literal;
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            out += ' ';
        }
    }
    cmark_iter_free(iter);
}

}  // namespace

// The memory of one tree. A note is read one line at a time, so a parse is small and
// frequent: its nodes and the parser's buffers are carved from chunks that are handed from
// tree to tree on a thread, instead of a malloc and a free for each. cmark's allocator
// callbacks carry no context, so they find the arena in use on their thread; while none is,
// they use the C heap, and a block the arena does not own goes back there.
class MarkdownTree::Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (chunk_) {
            Chunk* previous = chunk_->previous;
            release(chunk_);
            chunk_ = previous;
        }
    }

    void* allocate(std::size_t size) {
        std::size_t needed = roundUp(size) + headerSize;
        if (!chunk_ || static_cast<std::size_t>(limit_ - cursor_) < needed) addChunk(needed);
        std::byte* block = cursor_ + headerSize;
        std::memcpy(cursor_, &size, sizeof size);
        last_ = block;
        cursor_ += needed;
        return block;
    }

    void* reallocate(void* block, std::size_t size) {
        if (!block) return allocate(size);
        auto* bytes = static_cast<std::byte*>(block);
        std::size_t old = sizeOf(bytes);
        // The newest block grows where it stands when its chunk has room.
        if (bytes == last_ && static_cast<std::size_t>(limit_ - bytes) >= roundUp(size)) {
            std::memcpy(bytes - headerSize, &size, sizeof size);
            cursor_ = bytes + roundUp(size);
            return block;
        }
        void* moved = allocate(size);
        std::memcpy(moved, block, std::min(old, size));
        return moved;
    }

    void free(void* block) {
        // Only the newest block gives its room back; the rest goes with the tree.
        if (block == last_) {
            cursor_ = last_ - headerSize;
            last_ = nullptr;
        }
    }

    // The size a block of this arena was last given.
    static std::size_t sizeOf(const void* block) {
        std::size_t size;
        std::memcpy(&size, static_cast<const std::byte*>(block) - headerSize, sizeof size);
        return size;
    }

    bool owns(const void* block) const {
        const auto* bytes = static_cast<const std::byte*>(block);
        for (const Chunk* chunk = chunk_; chunk; chunk = chunk->previous) {
            const auto* begin = reinterpret_cast<const std::byte*>(chunk);
            if (bytes > begin && bytes < begin + chunk->size) return true;
        }
        return false;
    }

private:
    struct Chunk {
        Chunk* previous;
        std::size_t size;
    };
    static constexpr std::size_t alignment = alignof(std::max_align_t);
    static constexpr std::size_t headerSize = alignment;
    static constexpr std::size_t chunkHeader = (sizeof(Chunk) + alignment - 1) / alignment * alignment;
    static constexpr std::size_t standardChunk = 32 * 1024;
    static constexpr std::size_t largestGrowth = 1024 * 1024;  // a chunk is never larger unless one block needs it

    static std::size_t roundUp(std::size_t size) { return (size + alignment - 1) / alignment * alignment; }

    // Chunks of the standard size that trees freed on this thread gave back.
    struct Pool {
        std::vector<Chunk*> chunks;
        ~Pool() {
            for (Chunk* chunk : chunks) std::free(chunk);
        }
    };
    static Pool& pool() {
        thread_local Pool pool;
        return pool;
    }

    void addChunk(std::size_t needed) {
        // Each chunk doubles the last, up to a limit, so that a large tree has few of them.
        std::size_t grown = chunk_ ? std::min(chunk_->size * 2, largestGrowth) : standardChunk;
        std::size_t size = std::max(grown, chunkHeader + needed);
        Chunk* chunk = nullptr;
        if (size == standardChunk && !pool().chunks.empty()) {
            chunk = pool().chunks.back();
            pool().chunks.pop_back();
        } else {
            chunk = static_cast<Chunk*>(std::malloc(size));
            if (!chunk) throw std::bad_alloc();
        }
        chunk->previous = chunk_;
        chunk->size = size;
        chunk_ = chunk;
        cursor_ = reinterpret_cast<std::byte*>(chunk) + chunkHeader;
        limit_ = reinterpret_cast<std::byte*>(chunk) + size;
        last_ = nullptr;
    }

    static void release(Chunk* chunk) {
        constexpr std::size_t kept = 8;
        if (chunk->size == standardChunk && pool().chunks.size() < kept) {
            pool().chunks.push_back(chunk);
        } else {
            std::free(chunk);
        }
    }

    Chunk* chunk_ = nullptr;
    std::byte* cursor_ = nullptr;
    std::byte* limit_ = nullptr;
    std::byte* last_ = nullptr;  // the newest block, which may grow or shrink in place
};

namespace {

thread_local MarkdownTree::Arena* currentArena = nullptr;

void* arenaCalloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!currentArena) return std::calloc(count, size);
    void* block = currentArena->allocate(count * size);
    std::memset(block, 0, count * size);
    return block;
}

void* arenaRealloc(void* block, std::size_t size) {
    if (!currentArena || (block && !currentArena->owns(block))) return std::realloc(block, size);
    return currentArena->reallocate(block, size);
}

void arenaFree(void* block) {
    if (!block) return;
    if (currentArena && currentArena->owns(block)) {
        currentArena->free(block);
    } else {
        std::free(block);
    }
}

cmark_mem arenaMemory{arenaCalloc, arenaRealloc, arenaFree};

// Makes arena the one cmark allocates from on this thread while it lives.
class ArenaInUse {
public:
    explicit ArenaInUse(MarkdownTree::Arena* arena) : previous_(currentArena) { currentArena = arena; }
    ~ArenaInUse() { currentArena = previous_; }
    ArenaInUse(const ArenaInUse&) = delete;
    ArenaInUse& operator=(const ArenaInUse&) = delete;

private:
    MarkdownTree::Arena* previous_;
};

}  // namespace

MarkdownTree::MarkdownTree(std::unique_ptr<Arena> arena, void* root) : arena_(std::move(arena)), root_(root) {}

MarkdownTree::MarkdownTree(MarkdownTree&& other) noexcept
    : arena_(std::move(other.arena_)), root_(std::exchange(other.root_, nullptr)) {}

MarkdownTree& MarkdownTree::operator=(MarkdownTree&& other) noexcept {
    if (this != &other) {
        MarkdownTree gone(std::move(*this));
        arena_ = std::move(other.arena_);
        root_ = std::exchange(other.root_, nullptr);
    }
    return *this;
}

MarkdownTree::~MarkdownTree() {
    if (!root_) return;
    ArenaInUse inUse(arena_.get());
    cmark_node_free(raw(root_));
}

MarkdownTree MarkdownTree::parse(std::string_view markdown) {
    const auto& found = extensions();
    // cmark's inline parser stops at the characters of one process-wide table, and a parse
    // with the strikethrough extension adds "~" to it when its inlines start and takes it out
    // when they end, so that a parse ending on one thread would take "~" away from a parse
    // still running on another. Only those parses touch the table, and only text holding a
    // "~" needs the extension: such text is parsed one at a time, all other text without it.
    bool tilde = markdown.find('~') != std::string_view::npos;
    static std::mutex tildeParses;
    std::unique_lock<std::mutex> lock(tildeParses, std::defer_lock);
    if (tilde) lock.lock();
    // Only a short text is parsed in an arena: the parse of a long one frees much as it goes,
    // which an arena would hold until the tree is gone.
    constexpr std::size_t arenaTextLimit = 4096;
    auto arena = markdown.size() <= arenaTextLimit ? std::make_unique<Arena>() : nullptr;
    ArenaInUse inUse(arena.get());
    cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &arenaMemory);
    for (cmark_syntax_extension* extension : found)
        if (extension && (tilde || extension != found[strikethroughExtension]))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return MarkdownTree(std::move(arena), document);
}

MarkdownTree::Kind MarkdownTree::Node::kind() const {
    cmark_node* node = raw(node_);
    cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
        case CMARK_NODE_DOCUMENT: return Kind::document;
        case CMARK_NODE_PARAGRAPH: return Kind::paragraph;
        case CMARK_NODE_TEXT: return Kind::text;
        case CMARK_NODE_CODE: return Kind::code;
        case CMARK_NODE_EMPH: return Kind::emphasis;
        case CMARK_NODE_STRONG: return Kind::strong;
        case CMARK_NODE_LINK: return Kind::link;
        case CMARK_NODE_IMAGE: return Kind::image;
        case CMARK_NODE_HTML_INLINE: return Kind::htmlInline;
        case CMARK_NODE_SOFTBREAK: return Kind::softBreak;
        case CMARK_NODE_LINEBREAK: return Kind::lineBreak;
        default: break;
    }
    if (type == CMARK_NODE_STRIKETHROUGH) return Kind::strikethrough;
    return (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE ? Kind::otherInline
                                                                   : Kind::otherBlock;
}

std::string_view MarkdownTree::Node::literal() const {
    // cmark makes a literal a C string on its first reading, with the tree's allocator.
    ArenaInUse inUse(arena_);
    const char* literal = cmark_node_get_literal(raw(node_));
    return literal ? std::string_view(literal) : std::string_view();
}

std::string_view MarkdownTree::Node::url() const {
    ArenaInUse inUse(arena_);
    const char* url = cmark_node_get_url(raw(node_));
    return url ? std::string_view(url) : std::string_view();
}

std::string MarkdownTree::Node::plainText() const {
    ArenaInUse inUse(arena_);
    std::string out;
    appendPlainText(raw(node_), out);
    return out;
}

MarkdownTree::Node MarkdownTree::Node::firstChild() const {
    return Node(cmark_node_first_child(raw(node_)), arena_);
}

MarkdownTree::Node MarkdownTree::Node::next() const { return Node(cmark_node_next(raw(node_)), arena_); }

std::size_t MarkdownTree::Node::childCount() const {
    std::size_t count = 0;
    for (cmark_node* child = cmark_node_first_child(raw(node_)); child; child = cmark_node_next(child))
        ++count;
    return count;
}

bool MarkdownTree::isPunctuation(char32_t c) {
    return cmark_utf8proc_is_punctuation(static_cast<int32_t>(c)) != 0;
}

bool MarkdownTree::isWhitespace(char32_t c) {
    return cmark_utf8proc_is_space(static_cast<int32_t>(c)) != 0;
}

}  // namespace inkslate
