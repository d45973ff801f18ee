// A fixture that starts each test with an empty model, no faults and no call record, and ends it by
// checking that the test left no tracked memory behind.
#pragma once

#include <gtest/gtest.h>

#include "VORTaviDs.h"
#include "tavi_test_support.h"

class TaviFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_test::clear_faults();
        tavi_test::clear_model();
        tavi_test::clear_debug_map();
        tavi_test::record_calls(false);
        tavi_test::clear_calls();
        set_logging(1);
        baseline_blocks_ = tavi_tracked_blocks();
        baseline_bytes_ = tavi_tracked_bytes();
    }
    void TearDown() override {
        tavi_test::clear_faults();
        tavi_test::record_calls(false);
        tavi_test::clear_calls();
        tavi_test::clear_model();
        tavi_test::clear_debug_map();
        set_logging(1);
        EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_) << "tracked blocks leaked";
        EXPECT_EQ(tavi_tracked_bytes(), baseline_bytes_) << "tracked bytes leaked";
    }
    long long baseline_blocks_ = 0;
    long long baseline_bytes_ = 0;
};
