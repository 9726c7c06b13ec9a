#pragma once
// The 16-bit fixed-point scaled inverse DCT: dequantises a block of zig-zag
// coefficients and leaves 8.8 samples relative to 128 in natural order.
#include "jpeg/stages/dequant.h"
#include "jpeg/stages/entropy_core.h"
#include "jpeg/stages/vector_level.h"

namespace jpeg {

void InverseDct(CoefficientBlock& block, const DequantTable& table);
// The plain scalar form of the same arithmetic; InverseDct may use vector
// instructions and must agree with it bit for bit.
void InverseDctScalar(CoefficientBlock& block, const DequantTable& table);

// The MCU loop's form: coefficients already in natural order (as
// DecodeBlockNatural leaves them), samples into `out`, and the coefficients
// cleared for the next block. `dcOnly` says no AC coefficient is set;
// `scale[i]` is 2^shift[i] of the table.
void InverseDctNatural(CoefficientBlock& coefficients, bool dcOnly, CoefficientBlock& out, const DequantTable& table,
                       const int16_t* scale);
// The same with `reach` from DecodeBlockReach: quadrants it leaves out are
// known zero and their sums are skipped.
void InverseDctReach(CoefficientBlock& coefficients, uint8_t reach, CoefficientBlock& out, const DequantTable& table,
                     const int16_t* scale);

// Two blocks, each as InverseDctReach would do it; with AVX2 both at once.
void InverseDctReachPair(VectorLevel level, CoefficientBlock& a, uint8_t reachA, CoefficientBlock& outA,
                         const DequantTable& tableA, const int16_t* scaleA, CoefficientBlock& b, uint8_t reachB,
                         CoefficientBlock& outB, const DequantTable& tableB, const int16_t* scaleB);

}  // namespace jpeg
