// TGifWin: decoding the animated picture with GDI+, looked up at run time so
// that the program starts without it, and stepping its frames on a timer.
#include "foundation/WindowGif.h"

#include "foundation/SystemInfo.h"

#include <shlwapi.h>

#include <gdiplus.h>

#include <memory>
#include <new>

namespace {
namespace Flat = Gdiplus::DllExports;

// Frames of an animated GIF run along the time dimension.
const GUID FRAME_DIMENSION_TIME = {
    0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};

// The flat GDI+ entry points this control uses, looked up once per process.
struct GdiPlus {
    decltype(&Gdiplus::GdiplusStartup) startup = nullptr;
    decltype(&Flat::GdipLoadImageFromStream) loadImage = nullptr;
    decltype(&Flat::GdipDisposeImage) disposeImage = nullptr;
    decltype(&Flat::GdipImageGetFrameCount) frameCount = nullptr;
    decltype(&Flat::GdipImageSelectActiveFrame) selectFrame = nullptr;
    decltype(&Flat::GdipGetPropertyItemSize) propertySize = nullptr;
    decltype(&Flat::GdipGetPropertyItem) property = nullptr;
    decltype(&Flat::GdipCreateFromHDC) createGraphics = nullptr;
    decltype(&Flat::GdipDeleteGraphics) deleteGraphics = nullptr;
    decltype(&Flat::GdipDrawImageRectI) drawImage = nullptr;
    bool ready = false;
};

template <class F> bool Lookup(HMODULE module, const char *name, F *out)
{
    *out = (F)(void *)GetProcAddress(module, name);
    return *out != nullptr;
}

// Started once and never shut down: the pictures may live until the process
// ends, and the system releases GDI+ with the process.
const GdiPlus &GdiPlusApi()
{
    static const GdiPlus api = [] {
        GdiPlus found;
        HMODULE module = LoadSystemLibrary(L"gdiplus.dll", LIB_SYSTEM_DIR);
        if (!module || !Lookup(module, "GdiplusStartup", &found.startup) ||
            !Lookup(module, "GdipLoadImageFromStream", &found.loadImage) ||
            !Lookup(module, "GdipDisposeImage", &found.disposeImage) ||
            !Lookup(module, "GdipImageGetFrameCount", &found.frameCount) ||
            !Lookup(module, "GdipImageSelectActiveFrame", &found.selectFrame) ||
            !Lookup(module, "GdipGetPropertyItemSize", &found.propertySize) ||
            !Lookup(module, "GdipGetPropertyItem", &found.property) ||
            !Lookup(module, "GdipCreateFromHDC", &found.createGraphics) ||
            !Lookup(module, "GdipDeleteGraphics", &found.deleteGraphics) ||
            !Lookup(module, "GdipDrawImageRectI", &found.drawImage))
            return found;
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        found.ready = found.startup(&token, &input, nullptr) == Gdiplus::Ok;
        return found;
    }();
    return api;
}

// A property of the picture as a heap block; null when it has none.
std::unique_ptr<BYTE[]> ReadProperty(const GdiPlus &api, Gdiplus::GpImage *image, PROPID id,
                                     Gdiplus::PropertyItem **item)
{
    UINT size = 0;
    if (api.propertySize(image, id, &size) != Gdiplus::Ok || size < sizeof(Gdiplus::PropertyItem))
        return nullptr;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    *item = (Gdiplus::PropertyItem *)block.get();
    if (!block || api.property(image, id, size, *item) != Gdiplus::Ok)
        return nullptr;
    return block;
}
} // namespace

TGifWin::~TGifWin()
{
    Unload();
}

void TGifWin::Unload()
{
    Play(false);
    if (image)
        GdiPlusApi().disposeImage((Gdiplus::GpImage *)image);
    image = nullptr;
    if (data)
        data->Release();
    data = nullptr;
    frameDelays.clear();
    frame = passes = loopCount = 0;
}

bool TGifWin::LoadGif(HINSTANCE instance, UINT resId)
{
    if (!instance && TApp::GetApp())
        instance = TApp::GetApp()->hInst;
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(resId), L"GIF");
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const void *bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes && LoadGifData(bytes, SizeofResource(instance, found));
}

bool TGifWin::LoadGifData(const void *bytes, DWORD size)
{
    Unload();
    const GdiPlus &api = GdiPlusApi();
    if (!api.ready)
        return false;
    // GDI+ reads frames from the stream as they are selected, so the stream
    // lives as long as the picture.
    data = SHCreateMemStream((const BYTE *)bytes, size);
    Gdiplus::GpImage *picture = nullptr;
    if (!data || api.loadImage(data, &picture) != Gdiplus::Ok) {
        Unload();
        return false;
    }
    image = picture;
    UINT frames = 0;
    if (api.frameCount(picture, &FRAME_DIMENSION_TIME, &frames) != Gdiplus::Ok || frames == 0)
        frames = 1;
    frameDelays.assign(frames, 0);
    Gdiplus::PropertyItem *item = nullptr;
    // The delays are one 32-bit count of hundredths of a second per frame.
    if (auto block = ReadProperty(api, picture, PropertyTagFrameDelay, &item)) {
        const LONG *delays = (const LONG *)item->value;
        for (UINT i = 0; i < frames && (i + 1) * sizeof(LONG) <= item->length; i++)
            frameDelays[i] = (UINT)delays[i] * 10;
    }
    if (auto block = ReadProperty(api, picture, PropertyTagLoopCount, &item)) {
        if (item->length >= sizeof(SHORT))
            loopCount = *(const USHORT *)item->value;
    }
    ShowFrame(0);
    Play(hWnd && (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_VISIBLE));
    return true;
}

void TGifWin::ShowFrame(int index)
{
    frame = index;
    if (image)
        GdiPlusApi().selectFrame((Gdiplus::GpImage *)image, &FRAME_DIMENSION_TIME, index);
    if (hWnd)
        InvalidateRect(hWnd, nullptr, FALSE);
}

void TGifWin::Play(bool start)
{
    bool animated = FrameCount() > 1 && (loopCount == 0 || passes < loopCount);
    playing = start && animated && hWnd && SetTimer(FRAME_TIMER_ID, frameDelays[frame]);
    if (!playing && hWnd)
        KillTimer(FRAME_TIMER_ID);
}

void TGifWin::SetPlaying(bool start)
{
    if (start && loopCount != 0 && passes >= loopCount) {
        passes = 0;
        ShowFrame(0);
    }
    Play(start);
}

BOOL TGifWin::EvTimer(WPARAM timerId, TIMERPROC proc)
{
    if (timerId != FRAME_TIMER_ID)
        return TSubClass::EvTimer(timerId, proc);
    // Behind a hidden parent the picture waits where it is.
    if (IsWindowVisible()) {
        int next = frame + 1;
        if (next == FrameCount()) {
            passes++;
            next = (loopCount == 0 || passes < loopCount) ? 0 : frame;
        }
        ShowFrame(next);
    }
    Play(playing);
    if (!playing && endMessage && parent)
        parent->PostMessageW(endMessage);
    return TRUE;
}

BOOL TGifWin::EvShowWindow(BOOL show, int status)
{
    Play(show);
    return TSubClass::EvShowWindow(show, status);
}

BOOL TGifWin::EvPaint()
{
    if (!image)
        return FALSE;
    const GdiPlus &api = GdiPlusApi();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hWnd, &paint);
    RECT client;
    ::GetClientRect(hWnd, &client);
    Gdiplus::GpGraphics *graphics = nullptr;
    if (api.createGraphics(dc, &graphics) == Gdiplus::Ok) {
        api.drawImage(graphics, (Gdiplus::GpImage *)image, 0, 0, client.right, client.bottom);
        api.deleteGraphics(graphics);
    }
    EndPaint(hWnd, &paint);
    return TRUE;
}
