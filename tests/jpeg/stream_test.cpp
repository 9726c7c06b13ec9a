#include "jpeg/stream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "jpeg/stream_support.h"
#include "support/test_machine.h"

using jpegtest::MemoryStream;

namespace {

std::string Counting(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
  return s;
}

struct StreamFixture : ::testing::Test {
  TestMachine machine;
  jpeg::DecoderState st;
  void Use(MemoryStream& m) {
    st.work.streamReadProc = m.Proc();
    jpeg::ResetStreamSource(st.source);
  }
};

TEST_F(StreamFixture, CopyBytesSpansFillsAndKeepsTheCount) {
  std::string data = Counting(1000);
  MemoryStream m(data, 100);
  Use(m);
  uint8_t out[250];
  ASSERT_EQ(jpeg::CopyBytes(st, out, -1, 250), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 250), data.substr(0, 250));
  ASSERT_EQ(jpeg::CopyBytes(st, out, -1, 10), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), data.substr(250, 10));
  EXPECT_EQ(jpeg::StreamPosition(st.source), 260u);
  EXPECT_EQ(m.absoluteCalls, 0);
}

TEST_F(StreamFixture, CopyBytesAtAPositionInsideNearAndFar) {
  std::string data = Counting(5000);
  MemoryStream m(data, 1000);
  Use(m);
  uint8_t out[8];
  ASSERT_EQ(jpeg::CopyBytes(st, out, -1, 8), 0);  // fill 0..999
  // Inside the fill: no call at all.
  int calls = m.calls;
  ASSERT_EQ(jpeg::CopyBytes(st, out, 3, 8), 0);
  EXPECT_EQ(out[0], uint8_t(data[3]));
  EXPECT_EQ(m.calls, calls);
  // Less than 512 past the fill: read on and skip.
  ASSERT_EQ(jpeg::CopyBytes(st, out, 1400, 8), 0);
  EXPECT_EQ(out[0], uint8_t(data[1400]));
  EXPECT_EQ(m.absoluteCalls, 0);
  // Far away: one read at that position.
  ASSERT_EQ(jpeg::CopyBytes(st, out, 4000, 8), 0);
  EXPECT_EQ(out[0], uint8_t(data[4000]));
  EXPECT_EQ(m.absoluteCalls, 1);
  // Backwards out of the fill is far too.
  ASSERT_EQ(jpeg::CopyBytes(st, out, 10, 8), 0);
  EXPECT_EQ(out[7], uint8_t(data[17]));
  EXPECT_EQ(m.absoluteCalls, 2);
}

TEST_F(StreamFixture, CopyingPastTheEndIsAnError) {
  MemoryStream m(Counting(20));
  Use(m);
  uint8_t out[32];
  EXPECT_EQ(jpeg::CopyBytes(st, out, -1, 21), STATUS_NO_INPUT);
  MemoryStream small(Counting(600), 100);
  Use(small);
  ASSERT_EQ(jpeg::CopyBytes(st, out, -1, 4), 0);
  // 450 past a fill of 100: the next fill must hold the skip.
  EXPECT_EQ(jpeg::CopyBytes(st, out, 550, 1), STATUS_NO_INPUT);
}

TEST_F(StreamFixture, SkipBytesMovesForward) {
  std::string data = Counting(3000);
  MemoryStream m(data, 700);
  Use(m);
  uint8_t b = 0;
  ASSERT_EQ(jpeg::CopyBytes(st, &b, -1, 1), 0);
  ASSERT_EQ(jpeg::SkipBytes(st, 1000), 0);
  ASSERT_EQ(jpeg::CopyBytes(st, &b, -1, 1), 0);
  EXPECT_EQ(b, uint8_t(data[1001]));
}

TEST_F(StreamFixture, FetchUnitStopsAtTheUnitLimit) {
  std::string data = Counting(300);
  MemoryStream m(data, 128);
  Use(m);
  st.source.unitLimit = 200;
  const uint8_t* p = nullptr;
  uint16_t n = 0, ended = 9;
  ASSERT_EQ(jpeg::FetchUnit(st, p, n, ended), 0);
  EXPECT_EQ(n, 128);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(p[0], uint8_t(data[0]));
  ASSERT_EQ(jpeg::FetchUnit(st, p, n, ended), 0);
  EXPECT_EQ(n, 72);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(p[71], uint8_t(data[199]));
  // The refill asked for the unit plus the read-ahead.
  EXPECT_EQ(m.wanted[0], 65535);
  ASSERT_EQ(jpeg::FetchUnit(st, p, n, ended), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ended, 1);
}

TEST_F(StreamFixture, ExposingAtTheEndReportsItOnceThenFails) {
  MemoryStream m(Counting(10));
  Use(m);
  const uint8_t* p = nullptr;
  uint16_t n = 0, ended = 0;
  ASSERT_EQ(jpeg::FetchUnit(st, p, n, ended), 0);
  EXPECT_EQ(n, 10);
  ASSERT_EQ(jpeg::FetchUnit(st, p, n, ended), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(jpeg::FetchUnit(st, p, n, ended), STATUS_NO_INPUT);
}

TEST_F(StreamFixture, FetchBytesGivesAtMostTheRequest) {
  std::string data = Counting(100);
  MemoryStream m(data, 30);
  Use(m);
  const uint8_t* p = nullptr;
  uint16_t n = 50;
  ASSERT_EQ(jpeg::FetchBytes(st, p, n), 0);
  EXPECT_EQ(n, 30);  // what the fill holds
  n = 10;
  ASSERT_EQ(jpeg::FetchBytes(st, p, n), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(p[0], uint8_t(data[30]));
}

TEST_F(StreamFixture, RequestHintIsTakenOnceAndUnknownRequestsRefused) {
  MemoryStream m(Counting(100000));
  Use(m);
  st.source.requestHint = 100;
  uint8_t out[4];
  ASSERT_EQ(jpeg::CopyBytes(st, out, -1, 4), 0);
  EXPECT_EQ(m.wanted.back(), 104);
  EXPECT_EQ(st.source.requestHint, 65535u);
  uint16_t count = 1;
  for (uint16_t code : {1, 5, 0xFFFF}) {
    uint16_t request = code;
    EXPECT_EQ(jpeg::ReadStream(st, out, -1, &count, &request), STATUS_BAD_REQUEST) << code;
  }
}

}  // namespace
