#pragma once
// When the AAC encoder's rate control is worth its passes.
//
// The encoder's rate control codes a frame again (up to six times in all)
// while the frame spends well under the bit budget, raising the quality each
// time. A sound that cannot use the bits (silence, a steady tone) gains
// nothing from those passes, and they were most of a take's encoding time.
// After two frames in a row coded under half the budget with rate control,
// the next ones are coded once, at the quality rate control has reached,
// until one of them takes more than half the budget or four have gone; then
// rate control runs again. Speech rarely stays under half the budget, so
// its frames keep rate control.
#include <cstdint>

namespace orvik::platform {

class AacRateCoasting {
 public:
  // `budgetBits`: the bits one frame may take at the nominal bit rate.
  explicit AacRateCoasting(int budgetBits) : budgetBits_(budgetBits) {}

  // Whether the next frame is coded with rate control.
  bool rateControlNext() const { return coastLeft_ == 0; }
  // The size of the frame just coded (with rateControlNext() as it was then).
  void coded(int bits) {
    bool small = 2 * int64_t(bits) < budgetBits_;
    if (coastLeft_ > 0) {
      if (small) {
        --coastLeft_;
      } else {
        coastLeft_ = 0;
        smallRun_ = 0;  // the sound changed: it has to prove itself again
      }
      return;
    }
    smallRun_ = small ? smallRun_ + 1 : 0;
    if (smallRun_ >= kSmallFramesBeforeCoasting) coastLeft_ = kCoastFrames;
  }

 private:
  static constexpr int kSmallFramesBeforeCoasting = 2;
  static constexpr int kCoastFrames = 4;

  int budgetBits_;
  int smallRun_ = 0;
  int coastLeft_ = 0;
};

}  // namespace orvik::platform
