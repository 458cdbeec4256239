/*
 * Each setter stores the new value before it emits changed(), so a slot reading the model sees it.
 */
#include "app/editor/ToolbarModel.h"

namespace inkslate {

void ToolbarModel::setActiveStyles(std::set<InlineStyle> styles) {
    if (styles == activeStyles_) return;
    activeStyles_ = std::move(styles);
    emit changed();
}

void ToolbarModel::setBlock(BlockType block) {
    if (block == block_) return;
    block_ = block;
    emit changed();
}

}  // namespace inkslate
