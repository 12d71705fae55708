#pragma once
// IEEE 754 binary16 <-> binary32, round to nearest even; no hardware type needed.
#include <cstdint>

namespace tarvic3::Float16 {

float toFloat(uint16_t half);
uint16_t fromFloat(float value);

}  // namespace tarvic3::Float16
