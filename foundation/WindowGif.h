// TGifWin: a control that plays an animated GIF picture (by default the "GIF"
// resource 900) through GDI+, which is loaded when the first picture is.
#pragma once
#include "foundation/WindowSubClass.h"

#include <objidl.h>

#include <vector>

class TGifWin : public TSubClass {
public:
    static constexpr UINT GIF_RESOURCE_ID = 900;
    static constexpr UINT_PTR FRAME_TIMER_ID = 900;

    explicit TGifWin(TWin *parent = nullptr) : TSubClass(parent) {}
    ~TGifWin() override;

    // Loads the "GIF" resource of the application's module (or `instance`)
    // and, when the control is shown, starts playing it.
    bool LoadGif(HINSTANCE instance = nullptr, UINT resId = GIF_RESOURCE_ID);
    // The same for a picture already in memory (the bytes are copied).
    bool LoadGifData(const void *bytes, DWORD size);

    int FrameCount() const { return (int)frameDelays.size(); }
    int CurrentFrame() const { return frame; }
    // The frame's delay in milliseconds.
    UINT FrameDelay(int index) const { return frameDelays[index]; }
    // How many passes the picture plays; 0 is forever.
    int LoopCount() const { return loopCount; }
    bool IsPlaying() const { return playing; }
    // Starts playing (from the first frame again once every pass has been
    // played) or pauses where the picture is.
    void SetPlaying(bool start);
    // When not 0, posted to the parent window when the last pass has ended.
    UINT endMessage = 0;

    BOOL EvPaint() override;
    BOOL EvTimer(WPARAM timerId, TIMERPROC proc) override;
    BOOL EvShowWindow(BOOL show, int status) override;

private:
    // GDI+ objects, opaque here.
    void *image = nullptr;
    IStream *data = nullptr;
    std::vector<UINT> frameDelays;
    int frame = 0;
    int loopCount = 0;
    int passes = 0;
    bool playing = false;

    void Unload();
    void Play(bool start);
    void ShowFrame(int index);
};
