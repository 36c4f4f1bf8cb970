// Host notices without a local console on a terminal go to standard error as
// whole lines and leave the PC's screen alone.
#include "kit/platform/host_notice.h"

#include <gtest/gtest.h>

#include "kit/platform/local_console.h"
#include "kit/platform/pc_video.h"

namespace {

TEST(HostNotice, HeadlessGoesToStandardErrorAsALine) {
    ASSERT_FALSE(local_console.active);
    video_init();
    const uint32_t generation = video.generation;
    testing::internal::CaptureStderr();
    host_notice("COM%d: %s", 3, "\"x\" is not HOST:PORT");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "COM3: \"x\" is not HOST:PORT\n");
    EXPECT_EQ(video.generation, generation) << "the screen is not written";
}

TEST(HostNotice, ALongNoticeIsCutAt255Characters) {
    const std::string long_text(400, 'n');
    testing::internal::CaptureStderr();
    host_notice("%s", long_text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(255, 'n') + "\n");
}

}  // namespace
