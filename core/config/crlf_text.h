// Text with every line end made CR LF, converted a block at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace cfq {

// Text with every line end (CR, CR LF or a lone LF) made CR LF, given in pieces of any size.
class CrLfText {
  public:
    void add(std::string_view bytes);
    // The part of bytes that, added now, would come out as it is, when that is all of them or
    // all but an LF at their front that ends a CR LF already in the text. That part is taken as
    // added but not copied: the caller writes the text so far, then the part. A CR at its end
    // passes as it is, its LF owed to what comes next. Nothing (and no change) when bytes need a
    // change.
    std::optional<std::string_view> pass(std::string_view bytes);
    // A last line without a line end gains one.
    void finish();
    std::string_view text() const { return {buffer_.get(), size_}; }
    // Empties the text, keeping the room it had.
    void clear() { size_ = 0; }

  private:
    void make_room(std::size_t more);

    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool after_cr_ = false;   // a line feed next belongs to the line end just written
    bool line_open_ = false;  // bytes have been written since the last line end
    bool cr_open_ = false;    // a CR passed as it is at the end of a piece: an LF is owed
};

}  // namespace cfq
