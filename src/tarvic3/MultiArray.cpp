/*
 * Backs MultiArray with a zero-filled byte buffer sized to the largest offset its strides can
 * reach. at and set turn a row-major linear index into an element offset through the strides. They
 * then copy the element's bytes with memcpy and convert through double, with float16 going through
 * Float16.
 */
#include <cstring>
#include <stdexcept>

#include "tarvic3/Float16.h"
#include "tarvic3/ModelRuntime.h"

namespace tarvic3 {
namespace {

size_t elementSize(MultiArrayDataType type) {
  switch (type) {
    case MultiArrayDataType::float16: return 2;
    case MultiArrayDataType::float32: return 4;
    case MultiArrayDataType::float64: return 8;
    case MultiArrayDataType::int32: return 4;
  }
  // Reached only for a value outside the four enumerators.
  throw std::invalid_argument("unknown multi-array data type");
}

// Shape {1, 4, 8} gives strides {32, 8, 1}.
std::vector<long> rowMajorStrides(const std::vector<long>& shape) {
  std::vector<long> strides(shape.size(), 1);
  for (size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

}  // namespace

MultiArray::MultiArray(std::vector<long> shape, MultiArrayDataType dataType)
    : MultiArray(shape, rowMajorStrides(shape), dataType) {}

MultiArray::MultiArray(std::vector<long> shape, std::vector<long> strides, MultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType) {
  if (shape_.size() != strides_.size()) throw std::invalid_argument("multi-array shape and strides differ in rank");
  // extent is 1 plus each (size − 1) × stride: shape {2, 3} with strides {3, 1} needs 1 + 3 + 2 =
  // 6 elements. Any dimension of 0 or less allocates nothing.
  long extent = 1;
  for (size_t i = 0; i < shape_.size(); ++i) {
    if (shape_[i] <= 0) {
      extent = 0;
      break;
    }
    extent += (shape_[i] - 1) * strides_[i];
  }
  storage_.assign(static_cast<size_t>(extent) * elementSize(dataType_), 0);
}

long MultiArray::count() const {
  long n = 1;
  for (long d : shape_) n *= d;
  return n;
}

// Peels indices off from the last dimension: shape {2, 3} with strides {1, 2} maps linear index 4
// (row 1, column 1) to 1 × 2 + 1 × 1 = 3.
long MultiArray::offsetOf(long linearIndex) const {
  long offset = 0;
  for (size_t i = shape_.size(); i-- > 0;) {
    offset += (linearIndex % shape_[i]) * strides_[i];
    linearIndex /= shape_[i];
  }
  return offset;
}

double MultiArray::at(long linearIndex) const {
  const unsigned char* p = storage_.data() + static_cast<size_t>(offsetOf(linearIndex)) * elementSize(dataType_);
  switch (dataType_) {
    case MultiArrayDataType::float16: {
      uint16_t half;
      std::memcpy(&half, p, sizeof half);
      return Float16::toFloat(half);
    }
    case MultiArrayDataType::float32: {
      float value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
    case MultiArrayDataType::float64: {
      double value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
    case MultiArrayDataType::int32: {
      int32_t value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
  }
  return 0;
}

void MultiArray::set(long linearIndex, double value) {
  unsigned char* p = storage_.data() + static_cast<size_t>(offsetOf(linearIndex)) * elementSize(dataType_);
  switch (dataType_) {
    case MultiArrayDataType::float16: {
      // The double is narrowed to float, then rounded to the nearest even half value.
      const uint16_t half = Float16::fromFloat(static_cast<float>(value));
      std::memcpy(p, &half, sizeof half);
      return;
    }
    case MultiArrayDataType::float32: {
      const float single = static_cast<float>(value);
      std::memcpy(p, &single, sizeof single);
      return;
    }
    case MultiArrayDataType::float64: std::memcpy(p, &value, sizeof value); return;
    case MultiArrayDataType::int32: {
      // The conversion truncates toward zero.
      const int32_t integer = static_cast<int32_t>(value);
      std::memcpy(p, &integer, sizeof integer);
      return;
    }
  }
}

}  // namespace tarvic3
