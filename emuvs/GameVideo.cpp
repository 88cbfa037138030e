#include "emuvs/GameVideo.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Irrlicht/Renderer.h>
#include <CEGUI/RendererModules/Irrlicht/Texture.h>
#include <irrlicht.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "emuvs/InputKeyboard.h"
#include "shell/DisplayLoss.h"
#include "platform/Clock.h"
#include "base/TimerManager.h"

namespace {

const char* const kTextureName = "GameRenderTexture";
constexpr GameVideoRect kDefaultDestination{0, 0, 620, 460};
constexpr int32_t kFallbackClientWidth = 800;
constexpr int32_t kFallbackClientHeight = 600;

// The frame buffer's hand-over: the emulation thread renders into it (Rendering) or
// the main thread copies it into the texture (Copying), never both. One atomic word, so
// that neither side can slip in between the other's test and its claim.
enum FrameState : uint8_t { kFrameIdle, kFrameRendering, kFrameCopying };
std::atomic<uint8_t> g_frameState{kFrameIdle};
std::atomic<void*> g_frameBuffer{nullptr};

irr::IrrlichtDevice* g_device = nullptr;
irr::video::IVideoDriver* g_driver = nullptr;
irr::scene::ISceneManager* g_sceneManager = nullptr;  // handed over, not used

irr::video::ITexture* g_texture = nullptr;
uint32_t g_texturePitch = 0;
uint8_t g_textureScale2x = 0;
int32_t g_width = 0, g_height = 0, g_bytesPerPixel = 0, g_sourcePitch = 0;

std::atomic<uint8_t> g_scale2x{0};
std::atomic<uint8_t> g_gameOnlyView{0};
std::atomic<RedrawRateHook> g_redrawHook{nullptr};
std::atomic<void (*)()> g_inputPump{nullptr};
std::atomic<void (*)(uint32_t, bool)> g_guiDrawnHook{nullptr};

void PumpInput() {
    if (void (*pump)() = g_inputPump.load()) pump();
}
std::atomic<uint8_t> g_viewportEnabled{0};
std::atomic<int32_t> g_viewport[4] = {{0}, {0}, {0}, {0}};

int32_t g_drawnFrames = 0;
int32_t g_guiDraws = 0;
int32_t g_framesShown = 0;
uint32_t g_lastPulseTick = 0;

// The core rendered into the frame buffer since the texture last took it.
std::atomic<bool> g_frameFresh{false};
// What is on screen was lost (an expose) or never drawn: the next step draws it.
std::atomic<bool> g_screenStale{true};

// What the last frame put on screen was made of; a frame differing in any of these is drawn.
struct SceneShape {
    GameVideoRect destination;
    bool picture = false;
    bool gui = false;
    uint32_t width = 0, height = 0;
    bool operator!=(const SceneShape& o) const {
        return !(destination == o.destination) || picture != o.picture || gui != o.gui || width != o.width ||
               height != o.height;
    }
};
SceneShape g_shownShape;

// After a buffer swap the back buffer holds nothing that can be drawn over: every frame is
// drawn whole, onto a cleared buffer. So that the GUI need not be drawn again for every
// game frame (it changes seldom, and drawing it costs far more than the picture), the GUI
// context draws into a texture of its own while a game session runs, only when it changed
// and only on the redraw-rate throttle's frames; each frame copies that texture and puts
// the picture over it. Without a renderer that can draw into a texture, every frame draws
// the GUI itself.
struct GuiLayer {
    CEGUI::TextureTarget* target = nullptr;
    CEGUI::RenderTarget* contextTarget = nullptr;  // the context's own, given back at the end
    irr::video::ITexture* texture = nullptr;
    CEGUI::Sizef size{0, 0};
    bool current = false;  // holds the GUI as it was last drawn
    bool unavailable = false;
    // The mouse cursor as last drawn: CEGUI draws it without dirtying its context.
    CEGUI::Vector2f cursor{-1, -1};
    const CEGUI::Image* cursorImage = nullptr;
    bool cursorVisible = false;
};
GuiLayer g_layer;

// The test aid's reader of the frames it asked for, until they were read.
void (*g_frameCheck)(bool fresh) = nullptr;

void ClearGeometry() {
    g_texturePitch = 0;
    g_textureScale2x = 0;
    g_width = g_height = g_bytesPerPixel = g_sourcePitch = 0;
    g_frameBuffer.store(nullptr);
    g_frameState.store(kFrameIdle);
}

// Irrlicht's null driver (no display: benchmarks, headless runs) makes textures that hold
// nothing. With it the picture is kept in memory instead, and drawing it does nothing.
class MemoryTexture final : public irr::video::ITexture {
public:
    MemoryTexture(const irr::core::dimension2du& size, irr::video::ECOLOR_FORMAT format)
        : ITexture(kTextureName),
          size_(size),
          format_(format),
          pitch_(irr::video::IImage::getBitsPerPixelFromFormat(format) / 8 * size.Width),
          pixels_(size_t(pitch_) * size.Height) {}
    void* lock(irr::video::E_TEXTURE_LOCK_MODE, irr::u32) override { return pixels_.data(); }
    void unlock() override {}
    const irr::core::dimension2du& getOriginalSize() const override { return size_; }
    const irr::core::dimension2du& getSize() const override { return size_; }
    irr::video::E_DRIVER_TYPE getDriverType() const override { return irr::video::EDT_NULL; }
    irr::video::ECOLOR_FORMAT getColorFormat() const override { return format_; }
    irr::u32 getPitch() const override { return pitch_; }
    void regenerateMipMapLevels(void*) override {}

private:
    irr::core::dimension2du size_;
    irr::video::ECOLOR_FORMAT format_;
    irr::u32 pitch_;
    std::vector<uint8_t> pixels_;
};

// Every call into the driver goes through here, on the driver's connection (none for the
// null driver): once the display is lost nothing reaches the renderer, and a loss met
// inside a call leaves it there (shell/DisplayLoss).
template <class Use>
bool UseDriver(Use use) {
    Display* display =
        g_driver ? static_cast<Display*>(g_driver->getExposedVideoData().OpenGLLinux.X11Display) : nullptr;
    return UseRendererOn(display, use);
}

// A memory texture is ours; a driver's texture goes with its driver.
void DropMemoryTexture() {
    if (g_texture && g_texture->getDriverType() == irr::video::EDT_NULL) g_texture->drop();
}

void ReleaseGuiLayer();

void ForgetDevice() {
    ReleaseGuiLayer();
    DropMemoryTexture();
    g_device = nullptr;
    g_driver = nullptr;
    g_sceneManager = nullptr;
    g_texture = nullptr;
    ClearGeometry();
}

irr::video::ITexture* AddDriverTexture(uint32_t width, uint32_t height, irr::video::ECOLOR_FORMAT format);

// Creates the texture with exactly the format asked: the driver otherwise widens
// 16-bit textures to 32 bits and builds mipmaps on every upload.
irr::video::ITexture* AddExactTexture(uint32_t width, uint32_t height, irr::video::ECOLOR_FORMAT format) {
    using namespace irr::video;
    if (g_driver->getDriverType() == EDT_NULL) return new MemoryTexture(irr::core::dimension2du(width, height), format);
    ITexture* texture = nullptr;
    UseDriver([&] { texture = AddDriverTexture(width, height, format); });
    return texture;
}

irr::video::ITexture* AddDriverTexture(uint32_t width, uint32_t height, irr::video::ECOLOR_FORMAT format) {
    using namespace irr::video;
    const bool mipmaps = g_driver->getTextureCreationFlag(ETCF_CREATE_MIP_MAPS);
    const bool always32 = g_driver->getTextureCreationFlag(ETCF_ALWAYS_32_BIT);
    const bool always16 = g_driver->getTextureCreationFlag(ETCF_ALWAYS_16_BIT);
    g_driver->setTextureCreationFlag(ETCF_CREATE_MIP_MAPS, false);
    g_driver->setTextureCreationFlag(ETCF_ALWAYS_32_BIT, false);
    g_driver->setTextureCreationFlag(ETCF_ALWAYS_16_BIT, false);
    ITexture* texture = g_driver->addTexture(irr::core::dimension2du(width, height), kTextureName, format);
    g_driver->setTextureCreationFlag(ETCF_CREATE_MIP_MAPS, mipmaps);
    g_driver->setTextureCreationFlag(ETCF_ALWAYS_32_BIT, always32);
    g_driver->setTextureCreationFlag(ETCF_ALWAYS_16_BIT, always16);
    if (texture && (texture->getColorFormat() != format || texture->getSize() != irr::core::dimension2du(width, height))) {
        g_driver->removeTexture(texture);
        texture = nullptr;
    }
    return texture;
}

void CopyFrameIntoTexture(const uint8_t* frame) {
    auto* target = static_cast<uint8_t*>(g_texture->lock(irr::video::ETLM_WRITE_ONLY));
    if (!target) return;
    const size_t pitch = g_texturePitch;
    if (!g_textureScale2x) {
        for (int32_t y = 0; y < g_height; ++y)
            std::memcpy(target + size_t(y) * pitch, frame + size_t(y) * size_t(g_sourcePitch), size_t(g_sourcePitch));
    } else {
        for (int32_t y = 0; y < g_height; ++y) {
            const uint8_t* row = frame + size_t(y) * size_t(g_sourcePitch);
            const uint8_t* above = y > 0 ? row - g_sourcePitch : row;
            const uint8_t* below = y + 1 < g_height ? row + g_sourcePitch : row;
            uint8_t* upper = target + size_t(2 * y) * pitch;
            uint8_t* lower = upper + pitch;
            if (g_bytesPerPixel == 2)
                Scale2x16(reinterpret_cast<uint16_t*>(upper), reinterpret_cast<uint16_t*>(lower),
                          reinterpret_cast<const uint16_t*>(above), reinterpret_cast<const uint16_t*>(row),
                          reinterpret_cast<const uint16_t*>(below), g_width);
            else
                Scale2x32(reinterpret_cast<uint32_t*>(upper), reinterpret_cast<uint32_t*>(lower),
                          reinterpret_cast<const uint32_t*>(above), reinterpret_cast<const uint32_t*>(row),
                          reinterpret_cast<const uint32_t*>(below), g_width);
        }
    }
    g_texture->unlock();
}

// The unlock uploads the texture.
void CopyFrame(const uint8_t* frame) {
    UseDriver([frame] { CopyFrameIntoTexture(frame); });
}

bool IsFullscreenOpenGL() {
    return g_device->isFullscreen() && g_driver->getDriverType() == irr::video::EDT_OPENGL;
}

CEGUI::GUIContext* GuiContext() {
    CEGUI::System* gui = CEGUI::System::getSingletonPtr();
    return gui ? &gui->getDefaultGUIContext() : nullptr;
}

void ForgetGuiLayer() {
    const bool unavailable = g_layer.unavailable;
    g_layer = GuiLayer{};
    g_layer.unavailable = unavailable;
}

// Gives the context its own target back and frees the layer.
void ReleaseGuiLayer() {
    if (g_layer.target) {
        if (CEGUI::System* gui = CEGUI::System::getSingletonPtr()) {
            if (g_layer.contextTarget) gui->getDefaultGUIContext().setRenderTarget(*g_layer.contextTarget);
            // Refused after the display's loss: the target is left to the process's end.
            UseDriver([gui] { gui->getRenderer()->destroyTextureTarget(g_layer.target); });
        }
    }
    ForgetGuiLayer();
}

bool MakeGuiLayer(CEGUI::System& gui, CEGUI::IrrlichtRenderer& renderer, const CEGUI::Sizef& display);

// The layer at the GUI's display size, made when missing; false when the GUI is drawn
// straight to the screen instead.
bool HaveGuiLayer() {
    if (g_layer.unavailable) return false;
    CEGUI::System* gui = CEGUI::System::getSingletonPtr();
    auto* renderer = gui ? dynamic_cast<CEGUI::IrrlichtRenderer*>(gui->getRenderer()) : nullptr;
    if (!renderer || g_driver->getDriverType() != irr::video::EDT_OPENGL ||
        !g_driver->queryFeature(irr::video::EVDF_RENDER_TO_TARGET)) {
        g_layer.unavailable = true;
        return false;
    }
    const CEGUI::Sizef display = renderer->getDisplaySize();
    if (g_layer.target && g_layer.size == display) return true;
    ReleaseGuiLayer();
    bool made = false;
    if (!UseDriver([&] { made = MakeGuiLayer(*gui, *renderer, display); })) ForgetGuiLayer();
    return made;
}

bool MakeGuiLayer(CEGUI::System& gui, CEGUI::IrrlichtRenderer& renderer, const CEGUI::Sizef& display) {
    CEGUI::TextureTarget* target = nullptr;
    try {
        target = renderer.createTextureTarget();
        if (!target) {
            g_layer.unavailable = true;
            return false;
        }
        target->declareRenderSize(display);
        irr::video::ITexture* texture = static_cast<CEGUI::IrrlichtTexture&>(target->getTexture()).getIrrlichtTexture();
        // A texture larger than the display (a driver without textures of any size) would
        // give the context another size, and its windows other places.
        if (!texture || target->getArea().getSize() != display) {
            renderer.destroyTextureTarget(target);
            g_layer.unavailable = true;
            return false;
        }
        CEGUI::GUIContext& context = gui.getDefaultGUIContext();
        g_layer.contextTarget = &context.getRenderTarget();
        context.setRenderTarget(*target);
        g_layer.target = target;
        g_layer.texture = texture;
        g_layer.size = display;
        g_layer.current = false;
        return true;
    } catch (const CEGUI::Exception&) {
        if (target) renderer.destroyTextureTarget(target);
        ForgetGuiLayer();
        g_layer.unavailable = true;
        return false;
    }
}

bool CursorMoved(const CEGUI::GUIContext& context) {
    const CEGUI::MouseCursor& cursor = context.getMouseCursor();
    return cursor.getPosition() != g_layer.cursor || cursor.getImage() != g_layer.cursorImage ||
           cursor.isVisible() != g_layer.cursorVisible;
}

void NoteCursor(const CEGUI::GUIContext& context) {
    const CEGUI::MouseCursor& cursor = context.getMouseCursor();
    g_layer.cursor = cursor.getPosition();
    g_layer.cursorImage = cursor.getImage();
    g_layer.cursorVisible = cursor.isVisible();
}

// Something the GUI draws changed since it was last drawn.
bool GuiChanged() {
    const CEGUI::GUIContext* context = GuiContext();
    return context && (context->isDirty() || CursorMoved(*context));
}

// Draws every GUI context into the layer, over the clear colour, as the screen would get it.
void DrawGuiLayer() {
    CEGUI::System& gui = CEGUI::System::getSingleton();
    g_driver->setRenderTarget(g_layer.texture, true, true, irr::video::SColor(GameSceneClearColour()));
    gui.renderAllGUIContexts();
    g_driver->setRenderTarget(nullptr, false, false);
    NoteCursor(gui.getDefaultGUIContext());
    g_layer.current = true;
    ++g_guiDraws;
}

void DrawPicture(const SceneShape& shape) {
    if (!shape.picture) return;
    const int32_t scale = g_textureScale2x ? 2 : 1;
    const GameVideoRect& d = shape.destination;
    const irr::core::rect<irr::s32> target(d.x1, d.y1, d.x2, d.y2);
    const irr::core::rect<irr::s32> source(0, 0, g_width * scale, g_height * scale);
    g_driver->draw2DImage(g_texture, target, source, &target, nullptr, false);
}

// The GUI straight onto the screen (no layer, or the test aid's fresh draw).
void DrawGuiDirect() {
    CEGUI::System& gui = CEGUI::System::getSingleton();
    gui.renderAllGUIContexts();
    NoteCursor(gui.getDefaultGUIContext());
    g_layer.current = true;
    ++g_guiDraws;
}

// Copies the layer to the screen, opaque, except where the picture will cover it: each frame
// of a game moves that much less (a copy of the whole window costs about as much as the
// picture itself under a software renderer).
void DrawGuiLayerAround(const SceneShape& shape) {
    const irr::s32 w = irr::s32(g_layer.size.d_width), h = irr::s32(g_layer.size.d_height);
    const irr::core::rect<irr::s32> whole(0, 0, w, h);
    irr::core::rect<irr::s32> hole(shape.destination.x1, shape.destination.y1, shape.destination.x2,
                                   shape.destination.y2);
    hole.clipAgainst(whole);
    if (!shape.picture || !hole.isValid() || hole.getArea() == 0) {
        g_driver->draw2DImage(g_layer.texture, whole, whole, nullptr, nullptr, false);
        return;
    }
    const irr::core::rect<irr::s32> strips[4] = {
        {0, 0, w, hole.UpperLeftCorner.Y},                                           // above
        {0, hole.LowerRightCorner.Y, w, h},                                          // below
        {0, hole.UpperLeftCorner.Y, hole.UpperLeftCorner.X, hole.LowerRightCorner.Y},  // left
        {hole.LowerRightCorner.X, hole.UpperLeftCorner.Y, w, hole.LowerRightCorner.Y}, // right
    };
    for (const irr::core::rect<irr::s32>& strip : strips)
        if (strip.getWidth() > 0 && strip.getHeight() > 0)
            g_driver->draw2DImage(g_layer.texture, strip, strip, nullptr, nullptr, false);
}

// One whole frame: the clear colour, the GUI (from the layer, drawn into it first when
// `drawGui` or when it holds nothing yet), the picture over it; then the swap. A layer as
// large as the screen covers all of it, and then nothing needs clearing. Whether the GUI
// was drawn.
bool DrawScene(const SceneShape& shape, bool drawGui) {
    const bool layer = shape.gui && HaveGuiLayer();
    const bool covered = layer && g_layer.size.d_width >= float(shape.width) && g_layer.size.d_height >= float(shape.height);
    bool guiDrawn = false;
    void (*check)(bool) = g_frameCheck;
    const bool shown = UseDriver([&] {
        g_driver->beginScene(!covered, !covered, irr::video::SColor(GameSceneClearColour()));
        if (shape.gui && CEGUI::System::getSingletonPtr()) {
            guiDrawn = drawGui || !layer || !g_layer.current;
            if (layer) {
                if (guiDrawn) DrawGuiLayer();
                DrawGuiLayerAround(shape);
            } else {
                DrawGuiDirect();
            }
        }
        DrawPicture(shape);
        if (check) check(false);
        g_driver->endScene();
    });
    if (!shown) return false;
    ++g_framesShown;
    g_shownShape = shape;
    if (!check) return guiDrawn;
    // The same state drawn afresh, straight onto the screen.
    g_frameCheck = nullptr;
    UseDriver([&] {
        g_driver->beginScene(true, true, irr::video::SColor(GameSceneClearColour()));
        if (shape.gui && CEGUI::System::getSingletonPtr()) {
            CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
            if (layer) context.setRenderTarget(*g_layer.contextTarget);
            context.markAsDirty();
            DrawGuiDirect();
            if (layer) {
                context.setRenderTarget(*g_layer.target);
                g_layer.current = false;
            }
        }
        DrawPicture(shape);
        check(true);
        g_driver->endScene();
    });
    return true;
}

}  // namespace

void SetGameVideoContext(irr::IrrlichtDevice* device, irr::video::IVideoDriver* driver,
                         irr::scene::ISceneManager* sceneManager) {
    if (driver != g_driver) {
        ReleaseGuiLayer();
        g_layer.unavailable = false;
    }
    g_device = device;
    g_driver = driver;
    g_sceneManager = sceneManager;
}

void SetScale2x(uint8_t on) { g_scale2x.store(on); }

uint32_t CreateGameRenderTexture(int32_t width, int32_t height, int32_t bytesPerPixel, void* frameBuffer) {
    if (g_texture) ReleaseGameRenderTexture();
    if (!g_device || !g_driver) return 1;
    const uint8_t scale2x = g_scale2x.load() ? 1 : 0;
    const int32_t texWidth = width > 0 && width <= (1 << 14) ? NextPowerOfTwo(scale2x ? 2 * width : width) : 0;
    const int32_t texHeight = height > 0 && height <= (1 << 14) ? NextPowerOfTwo(scale2x ? 2 * height : height) : 0;
    irr::video::ITexture* texture = nullptr;
    if (texWidth > 0 && texHeight > 0 && frameBuffer) {
        if (bytesPerPixel == 4)
            texture = AddExactTexture(uint32_t(texWidth), uint32_t(texHeight), irr::video::ECF_A8R8G8B8);
        else if (bytesPerPixel == 2)
            texture = AddExactTexture(uint32_t(texWidth), uint32_t(texHeight), irr::video::ECF_A1R5G5B5);
    }
    if (!texture) {
        ForgetDevice();
        return 1;
    }
    g_texture = texture;
    g_textureScale2x = scale2x;
    g_texturePitch = texture->getPitch();
    g_width = width;
    g_height = height;
    g_bytesPerPixel = bytesPerPixel;
    g_sourcePitch = width * bytesPerPixel;
    g_lastPulseTick = platform::TickCount();
    g_guiDraws = 0;
    g_frameState.store(kFrameIdle);
    g_frameFresh.store(true);  // the texture holds nothing yet
    g_screenStale.store(true);
    g_frameBuffer.store(frameBuffer);
    return 0;
}

uint32_t ReleaseGameRenderTexture() {
    if (g_texture && g_texture->getDriverType() == irr::video::EDT_NULL)
        DropMemoryTexture();
    else if (g_texture && g_driver)
        UseDriver([] { g_driver->removeTexture(g_texture); });
    g_texture = nullptr;
    ClearGeometry();
    ReleaseGuiLayer();
    g_layer.unavailable = false;
    g_frameCheck = nullptr;
    return 0;
}

void GetVideoFormat(int32_t* pitch, int32_t* bytesPerPixel, PixelPacker* packer) {
    if (pitch) *pitch = g_sourcePitch;
    if (bytesPerPixel) *bytesPerPixel = g_bytesPerPixel;
    if (packer) *packer = g_bytesPerPixel == 2 ? &PackRgb555 : g_bytesPerPixel == 4 ? &PackRgb888 : nullptr;
}

void* TakeGameFrame() {
    uint8_t expected = kFrameIdle;
    if (!g_frameState.compare_exchange_strong(expected, kFrameRendering)) return nullptr;
    void* buffer = g_frameBuffer.load();
    if (!buffer) g_frameState.store(kFrameIdle);
    return buffer;
}

void ReleaseGameFrame() {
    uint8_t expected = kFrameRendering;
    if (g_frameState.compare_exchange_strong(expected, kFrameIdle)) g_frameFresh.store(true);
}

uint32_t DrawGameFrame(bool drawPicture) {
    const void* frame = g_frameBuffer.load();
    if (!frame || !g_device || !g_driver) return 1;
    // Without its display the window has nothing to pump, show or time: the session is
    // ending, and the device and the renderer are left to the process's end.
    if (DisplayLost()) return 0;
    const int32_t divisor = GameRedrawDivisor(IsFullscreenOpenGL());

    uint8_t expected = kFrameIdle;
    if (!g_frameState.compare_exchange_strong(expected, kFrameCopying)) {
        PumpInput();  // keys wait there until handed to the device
        if (!DisplayLost()) g_device->run();  // the core is rendering: only keep the window alive
        return 0;
    }
    // Only a picture the core rendered since is copied; `fresh` is taken while the core
    // cannot hand over another.
    const bool fresh = g_frameFresh.exchange(false);
    if (fresh) CopyFrame(static_cast<const uint8_t*>(frame));
    g_frameState.store(kFrameIdle);

    PumpInput();
    // The pump may be what met the loss.
    if (DisplayLost() || !g_device->run()) return 0;  // the window is closing
    SetKeyboardFocus(g_device->isWindowFocused());

    const uint32_t now = platform::TickCount();
    const float elapsed = float(platform::TicksSince(now, g_lastPulseTick)) / 1000.0f;
    g_lastPulseTick = now;
    bool guiDrawn = false;
    if (CEGUI::System* gui = CEGUI::System::getSingletonPtr()) {
        gui->injectTimePulse(elapsed);
        gui->getDefaultGUIContext().injectTimePulse(elapsed);
    }
    if (g_device->isFullscreen() && !g_device->isWindowActive()) {
        g_screenStale.store(true);  // nothing is drawn: all of it once the window is back
    } else {
        const irr::core::dimension2du client = g_driver->getScreenSize();
        SceneShape shape;
        shape.destination = GameDestinationRect(int32_t(client.Width), int32_t(client.Height));
        shape.picture = drawPicture && g_texture;
        shape.gui = !g_gameOnlyView.load() && CEGUI::System::getSingletonPtr();
        shape.width = client.Width;
        shape.height = client.Height;
        // The GUI is drawn again when it changed, on the throttle's frames; at once when the
        // layer holds nothing yet or something older than the game-only view.
        if (shape.gui && !g_shownShape.gui) g_layer.current = false;
        const bool drawGui = shape.gui && (!g_layer.current || (g_drawnFrames % divisor == 0 && GuiChanged()));
        const bool lost = g_screenStale.exchange(false);
        // A frame check compares the shown frame with a fresh draw of the GUI as it is now:
        // a change the throttle has not drawn yet is a lag it allows, not a stale picture,
        // so the check waits for a frame whose GUI is up to date.
        void (*heldCheck)(bool) = nullptr;
        if (g_frameCheck && shape.gui && !drawGui && GuiChanged()) std::swap(heldCheck, g_frameCheck);
        const bool draw = drawGui || lost || shape != g_shownShape || (fresh && shape.picture) || g_frameCheck;
        if (draw) guiDrawn = DrawScene(shape, drawGui);
        if (heldCheck) g_frameCheck = heldCheck;
    }
    if (!guiDrawn)
        if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr())
            windows->cleanDeadPool();  // what a GUI draw does after drawing
    if (void (*hook)(uint32_t, bool) = g_guiDrawnHook.load()) hook(now, guiDrawn);
    TickTimers();
    ++g_drawnFrames;
    return 0;
}

void InvalidateGameScreen() { g_screenStale.store(true); }

bool GameScreenChangePending() {
    if (g_screenStale.load()) return true;
    // The GUI counts only where it is shown.
    return !g_gameOnlyView.load() && GuiChanged();
}

void CheckNextGameFrame(void (*read)(bool fresh)) { g_frameCheck = read; }

uint32_t GameSceneClearColour() { return 0x96323232u; }

void SetGameOnlyView(uint8_t on) { g_gameOnlyView.store(on); }

uint8_t IsGameOnlyView() { return g_gameOnlyView.load(); }

void SetRedrawRateHook(RedrawRateHook hook) { g_redrawHook.store(hook); }
void SetInputPumpHook(void (*pump)()) { g_inputPump.store(pump); }
void SetGuiDrawnHook(void (*hook)(uint32_t now, bool drawn)) { g_guiDrawnHook.store(hook); }

void SetGameViewport(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t enabled) {
    g_viewportEnabled.store(0);
    if (enabled) {
        g_viewport[0].store(x);
        g_viewport[1].store(y);
        g_viewport[2].store(x + width);
        g_viewport[3].store(y + height);
    } else {
        for (auto& v : g_viewport) v.store(0);
    }
    g_viewportEnabled.store(enabled);
}

GameVideoRect GameDestinationRect(int32_t clientWidth, int32_t clientHeight) {
    GameVideoRect rect = kDefaultDestination;
    if (g_viewportEnabled.load())
        rect = {g_viewport[0].load(), g_viewport[1].load(), g_viewport[2].load(), g_viewport[3].load()};
    if (g_gameOnlyView.load()) {
        if (clientWidth > 0 && clientHeight > 0)
            rect = {0, 0, clientWidth, clientHeight};
        else
            rect = {0, 0, kFallbackClientWidth, kFallbackClientHeight};
    }
    return rect;
}

int32_t GameRedrawDivisor(bool fullscreenOpenGL) {
    if (fullscreenOpenGL) return 1;
    RedrawRateHook hook = g_redrawHook.load();
    return !hook || hook() ? 3 : 7;
}

GameVideoState GetGameVideoState() {
    GameVideoState s;
    s.hasDevice = g_device != nullptr;
    s.hasTexture = g_texture != nullptr;
    s.textureScale2x = g_textureScale2x;
    if (g_texture) {
        s.textureWidth = int32_t(g_texture->getSize().Width);
        s.textureHeight = int32_t(g_texture->getSize().Height);
    }
    s.width = g_width;
    s.height = g_height;
    s.bytesPerPixel = g_bytesPerPixel;
    s.drawnFrames = g_drawnFrames;
    s.guiDraws = g_guiDraws;
    s.framesShown = g_framesShown;
    return s;
}
