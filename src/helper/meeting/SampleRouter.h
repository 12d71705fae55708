#pragma once
// From the capture graph's input buffers to 16 kHz mono samples per role.
// Lives on the sample queue: the audio callback calls route(), and the graph
// sets the buffer roles and the input rate through the same queue.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AudioConverter.h"
#include "platform/AudioHardware.h"

namespace orvik {

// Which input buffer of the aggregate device carries which side.
struct BufferRoles {
  int mic = 0;
  int tap = 1;
};

class SampleRouter {
 public:
  struct Sink {
    // A microphone buffer arrived, whether or not it converts to anything.
    std::function<void()> micFrame;
    // Converted samples of one side.
    std::function<void(std::vector<float> samples, bool mic)> samples;
  };

  SampleRouter(platform::AudioConversion& conversion, Sink sink);

  void route(const platform::AudioBufferList& input);
  // One buffer to 16 kHz mono; empty when it holds nothing usable.
  std::vector<float> convert(const platform::AudioBuffer& buffer, bool isMic);

  void setRoles(BufferRoles roles) { roles_ = roles; }
  BufferRoles roles() const { return roles_; }
  // Returns the rate used until now.
  double setInputRate(double rate);
  double inputRate() const { return inputRate_; }

 private:
  struct Side {
    std::unique_ptr<platform::AudioConverter> converter;
    std::optional<platform::AudioFormat> inFormat;
  };

  platform::AudioConversion& conversion_;
  Sink sink_;
  const platform::AudioFormat canonicalFormat_;
  BufferRoles roles_;
  double inputRate_ = 48000.0;
  Side system_, mic_;
};

}  // namespace orvik
