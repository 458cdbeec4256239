#pragma once

#include <set>

#include <QObject>

#include "core/markdown/BlockType.h"
#include "core/markdown/InlineStyle.h"

namespace inkslate {

// What the inline toolbar's buttons show: the styles active over the selection and the block
// where it starts. Announces a change only when a value really changes.
class ToolbarModel : public QObject {
    Q_OBJECT
public:
    const std::set<InlineStyle>& activeStyles() const { return activeStyles_; }
    BlockType block() const { return block_; }
    void setActiveStyles(std::set<InlineStyle> styles);
    void setBlock(BlockType block);

signals:
    void changed();

private:
    std::set<InlineStyle> activeStyles_;
    BlockType block_ = BlockType::paragraph;
};

}  // namespace inkslate
