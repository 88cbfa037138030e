// The game video output: shows the emulator core's picture in the main window on the
// Irrlicht device that also draws the GUI. Each new picture of the core is copied into
// the texture "GameRenderTexture" (doubled by Scale2x when chosen); a frame is drawn whole
// (the back buffer holds nothing usable after a swap): the GUI, kept in a texture of its
// own and drawn again only when it changed and then on every 3rd or 7th step, to spare the
// game's frame time, and the picture over it. A step with nothing new draws nothing. Then
// the timer manager runs its due callbacks so the windows keep working while a game runs.
//
// DrawGameFrame and the setters run on the main thread; TakeGameFrame and
// ReleaseGameFrame on the emulation thread, which may be another one.
#pragma once
#include <cstdint>

namespace irr {
class IrrlichtDevice;
namespace video {
class IVideoDriver;
}
namespace scene {
class ISceneManager;
}
}  // namespace irr

// Packs 8-bit red, green and blue into the frame buffer's pixel format.
using PixelPacker = uint32_t (*)(uint32_t red, uint32_t green, uint32_t blue);
// Asked before each drawn frame: nonzero while the open window wants frequent redraws.
using RedrawRateHook = uint8_t (*)();

// Handed over once by the main object after it created the device.
void SetGameVideoContext(irr::IrrlichtDevice* device, irr::video::IVideoDriver* driver,
                         irr::scene::ISceneManager* sceneManager);
// Takes effect when the next render texture is created.
void SetScale2x(uint8_t on);

// 0 ready, 1 failure: then the device is forgotten until it is handed over again.
uint32_t CreateGameRenderTexture(int32_t width, int32_t height, int32_t bytesPerPixel, void* frameBuffer);
uint32_t ReleaseGameRenderTexture();
// Source pitch, bytes per pixel and the packer for that size (null for other sizes).
void GetVideoFormat(int32_t* pitch, int32_t* bytesPerPixel, PixelPacker* packer);

// The emulation thread's side of the frame hand-over: the frame buffer to render into,
// or null while the main thread copies it (that frame then runs without a picture).
void* TakeGameFrame();
void ReleaseGameFrame();

// One display step; 1 when no frame buffer is set, else 0. A step draws a frame only when
// something on it changed: a picture the core rendered since, the GUI (on the throttle's
// frames), the rectangles, the display's size, or a loss of the screen's picture; each
// frame drawn is drawn whole.
uint32_t DrawGameFrame(bool drawPicture);
// The window's picture was lost (exposed): the next step draws the frame again.
void InvalidateGameScreen();
// Something waits to be drawn: the picture was lost, or the shown GUI changed since it was
// last drawn (the redraw-rate throttle holds it back for a few frames).
bool GameScreenChangePending();
// The colour a frame is cleared to before the GUI is drawn, as ARGB; the GUI loop clears to it too.
uint32_t GameSceneClearColour();
// Test aid: the next step draws a frame and calls `read` with the back buffer holding it
// just before it is shown (fresh false), then draws the same state afresh, the GUI straight
// onto the screen, and calls `read` again (fresh true) before that one is shown.
void CheckNextGameFrame(void (*read)(bool fresh));

void SetGameOnlyView(uint8_t on);
uint8_t IsGameOnlyView();
void SetRedrawRateHook(RedrawRateHook hook);
// Run before every device pump of the game loop: the main object hands the window's queued
// keys and typed text to the device there, as its GUI loop does.
void SetInputPumpHook(void (*pump)());
// Run after each display step, with its tick and whether the GUI was drawn: the main object
// writes its window-tree test dump there, as its GUI loop does.
void SetGuiDrawnHook(void (*hook)(uint32_t now, bool drawn));
// The rectangle of the main window that the picture fills; enabled 0 empties it.
void SetGameViewport(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t enabled);

uint32_t PackRgb555(uint32_t red, uint32_t green, uint32_t blue);
uint32_t PackRgb888(uint32_t red, uint32_t green, uint32_t blue);
// The smallest power of two, from 2, that is at least n; 0 when there is none in range.
int32_t NextPowerOfTwo(int32_t n);

// Scale2x of one source row into two output rows of 2 x count pixels. `above` and
// `below` are the neighbouring rows (the row itself at the picture's edges); at the
// row's ends the missing neighbour is the pixel itself. Any count of at least 1.
void Scale2x16(uint16_t* upper, uint16_t* lower, const uint16_t* above, const uint16_t* row,
               const uint16_t* below, int32_t count);
void Scale2x32(uint32_t* upper, uint32_t* lower, const uint32_t* above, const uint32_t* row,
               const uint32_t* below, int32_t count);

// Window rectangles (x1, y1, x2, y2) in pixels.
struct GameVideoRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const GameVideoRect& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};
// Where the picture goes for a client area of that size: the default rectangle, the
// viewport while enabled, the whole client area in the game-only view.
GameVideoRect GameDestinationRect(int32_t clientWidth, int32_t clientHeight);
// A GUI that changed is drawn again on every Nth display step: 3 while the hook asks for it
// (or there is none), 7 when idle, every step in full screen on OpenGL.
int32_t GameRedrawDivisor(bool fullscreenOpenGL);

// What the output holds, for diagnostics and tests.
struct GameVideoState {
    bool hasDevice = false;
    bool hasTexture = false;
    uint8_t textureScale2x = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t width = 0, height = 0, bytesPerPixel = 0;
    int32_t drawnFrames = 0;  // display steps: the throttle counts them
    int32_t guiDraws = 0;     // frames on which the GUI was drawn, since the texture was made
    int32_t framesShown = 0;  // frames put on screen
};
GameVideoState GetGameVideoState();
