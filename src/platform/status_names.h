#pragma once

// What a result code means, in words a user can read ("not enough memory",
// "damaged: the compressed data ends early"). Every code of status.h has one;
// an unknown code gives "unknown status". Never null.
const char* StatusReason(int code);
