// TGifWin: frames, delays and loop count read from a small animated GIF built
// by the test, and the frame steps of its timer.
#include "WindowFixture.h"

#include "foundation/WindowGif.h"

#include <string>
#include <vector>

namespace {
// A GIF89a of 1x1 pixel frames with the given delays (hundredths of a second)
// and, when `loops` is not negative, a loop count.
std::string MakeGif(const std::vector<int> &delays, int loops)
{
    std::string gif = "GIF89a";
    gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7); // 1x1, two-colour table
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    if (loops >= 0) {
        gif += std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0" + std::string("\x03\x01", 2);
        gif += (char)(loops & 0xFF);
        gif += (char)(loops >> 8);
        gif += '\0';
    }
    for (int delay : delays) {
        gif += std::string("\x21\xF9\x04\x00", 4);
        gif += (char)(delay & 0xFF);
        gif += (char)(delay >> 8);
        gif += std::string("\x00\x00", 2);
        gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        gif += std::string("\x02\x02\x44\x01\x00", 5); // one pixel of colour 0
    }
    gif += '\x3B';
    return gif;
}

class GifTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP | WS_VISIBLE));
        picture = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 32, 32,
                                  owner.hWnd, (HMENU)900, nullptr, nullptr);
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(gif.AttachWnd(picture));
    }
    void Tick() { SendMessageW(picture, WM_TIMER, TGifWin::FRAME_TIMER_ID, 0); }

    TWin owner;
    HWND picture = nullptr;
    TGifWin gif;
};
} // namespace

TEST_F(GifTest, FramesDelaysAndLoopCountOfThePicture)
{
    struct Case {
        const char *name;
        std::vector<int> delays;
        int loops;
        int expectLoops;
        bool playing;
    } cases[] = {
        {"two frames looping forever", {7, 25}, 0, 0, true},
        {"three frames played twice", {1, 2, 300}, 2, 2, true},
        {"a still picture does not play", {5}, -1, 0, false},
    };
    for (const Case &c : cases) {
        std::string bytes = MakeGif(c.delays, c.loops);
        ASSERT_TRUE(gif.LoadGifData(bytes.data(), (DWORD)bytes.size())) << c.name;
        ASSERT_EQ(gif.FrameCount(), (int)c.delays.size()) << c.name;
        // A still picture's delay is never used, and not every decoder reports it.
        for (size_t i = 0; c.delays.size() > 1 && i < c.delays.size(); i++)
            EXPECT_EQ(gif.FrameDelay((int)i), (UINT)c.delays[i] * 10) << c.name << " frame " << i;
        EXPECT_EQ(gif.LoopCount(), c.expectLoops) << c.name;
        EXPECT_EQ(gif.CurrentFrame(), 0) << c.name;
        EXPECT_EQ(gif.IsPlaying(), c.playing) << c.name;
    }
    EXPECT_FALSE(gif.LoadGifData("GIF89a", 6)) << "truncated picture";
    EXPECT_EQ(gif.FrameCount(), 0);
    EXPECT_FALSE(gif.LoadGif()) << "the test program has no GIF resource";
}

TEST_F(GifTest, TimerStepsFramesAndStopsAfterTheLastPass)
{
    std::string bytes = MakeGif({1, 2}, 2);
    ASSERT_TRUE(gif.LoadGifData(bytes.data(), (DWORD)bytes.size()));
    // Two passes over two frames, then it stays on the last one.
    int expected[] = {1, 0, 1, 1};
    bool playing[] = {true, true, true, false};
    for (size_t i = 0; i < ARRAYSIZE(expected); i++) {
        Tick();
        EXPECT_EQ(gif.CurrentFrame(), expected[i]) << "tick " << i;
        EXPECT_EQ(gif.IsPlaying(), playing[i]) << "tick " << i;
    }
}

TEST_F(GifTest, HiddenPictureWaitsAndShowingItPlays)
{
    std::string bytes = MakeGif({1, 2}, 0);
    ShowWindow(owner.hWnd, SW_HIDE);
    ASSERT_TRUE(gif.LoadGifData(bytes.data(), (DWORD)bytes.size()));
    Tick();
    EXPECT_EQ(gif.CurrentFrame(), 0) << "behind a hidden parent nothing moves";
    ShowWindow(owner.hWnd, SW_SHOWNA);
    Tick();
    EXPECT_EQ(gif.CurrentFrame(), 1);

    ShowWindow(picture, SW_HIDE);
    EXPECT_FALSE(gif.IsPlaying()) << "hiding the control stops the timer";
    ShowWindow(picture, SW_SHOWNA);
    EXPECT_TRUE(gif.IsPlaying());
}
