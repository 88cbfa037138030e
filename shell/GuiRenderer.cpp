/*
 * Subclasses CEGUI's Irrlicht texture and renderer so that each texture operation reaching the
 * driver runs inside UseRenderer. GuardedRenderer creates GuardedTexture objects through Made,
 * which falls back to an empty texture when the gate does not run the maker. On destruction it
 * removes entries from CEGUI's lists before deleting them inside the gate. BootstrapGuiSystem
 * builds the CEGUI system on this renderer.
 */
#include "shell/GuiRenderer.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Irrlicht/ImageCodec.h>
#include <CEGUI/RendererModules/Irrlicht/Renderer.h>
#include <CEGUI/RendererModules/Irrlicht/ResourceProvider.h>
#include <CEGUI/RendererModules/Irrlicht/Texture.h>
#include <irrlicht.h>

#include <algorithm>
#include <type_traits>

#include "shell/DisplayLoss.h"

namespace {

class GuardedTexture final : public CEGUI::IrrlichtTexture {
public:
    // Forwards each of the base's argument sets: a name alone, a name with file and group, or a
    // name with a size.
    template <class... Source>
    GuardedTexture(CEGUI::IrrlichtRenderer& owner, irr::video::IVideoDriver& driver, const Source&... source)
        : IrrlichtTexture(owner, driver, source...) {}

    void loadFromFile(const CEGUI::String& file, const CEGUI::String& group) override {
        // When the gate refuses, the base load is skipped and the texture stays as it was.
        UseRenderer([&] { IrrlichtTexture::loadFromFile(file, group); });
    }
    void loadFromMemory(const void* buffer, const CEGUI::Sizef& size, PixelFormat format) override {
        UseRenderer([&] { IrrlichtTexture::loadFromMemory(buffer, size, format); });
    }
    void blitFromMemory(const void* source, const CEGUI::Rectf& area) override {
        UseRenderer([&] { IrrlichtTexture::blitFromMemory(source, area); });
    }
    void blitToMemory(void* target) override {
        UseRenderer([&] { IrrlichtTexture::blitToMemory(target); });
    }
};

class GuardedRenderer final : public CEGUI::IrrlichtRenderer {
public:
    explicit GuardedRenderer(irr::IrrlichtDevice& device) : IrrlichtRenderer(device) {}

    // Passing nullptr as the maker skips the gate, so Made's fallback makes this name-only texture
    // directly.
    CEGUI::Texture& createTexture(const CEGUI::String& name) override { return Made(name, nullptr); }
    CEGUI::Texture& createTexture(const CEGUI::String& name, const CEGUI::String& file,
                                  const CEGUI::String& group) override {
        return Made(name, [&] { return new GuardedTexture(*this, *d_driver, name, file, group); });
    }
    CEGUI::Texture& createTexture(const CEGUI::String& name, const CEGUI::Sizef& size) override {
        return Made(name, [&] { return new GuardedTexture(*this, *d_driver, name, size); });
    }

    void destroyTexture(CEGUI::Texture& texture) override { destroyTexture(texture.getName()); }
    void destroyTexture(const CEGUI::String& name) override {
        // Unknown names are ignored. The entry is erased before the delete, so the map loses it
        // even when the gate refuses the delete.
        const TextureMap::iterator it = d_textures.find(name);
        if (it == d_textures.end()) return;
        logTextureDestruction(name);
        CEGUI::IrrlichtTexture* texture = it->second;
        d_textures.erase(it);
        UseRenderer([texture] { delete static_cast<GuardedTexture*>(texture); });
    }
    // Each call erases the first entry, so the loop ends, and no iterator is held across an erase.
    void destroyAllTextures() override {
        while (!d_textures.empty()) destroyTexture(d_textures.begin()->first);
    }

    // Null when refused: CEGUI then draws such a window straight, as for a renderer without
    // texture targets.
    CEGUI::TextureTarget* createTextureTarget() override {
        CEGUI::TextureTarget* target = nullptr;
        UseRenderer([&] { target = IrrlichtRenderer::createTextureTarget(); });
        return target;
    }
    void destroyTextureTarget(CEGUI::TextureTarget* target) override {
        // A target not in the list is ignored, so destroying the same pointer a second time does
        // nothing.
        const TextureTargetList::iterator it = std::find(d_textureTargets.begin(), d_textureTargets.end(), target);
        if (it == d_textureTargets.end()) return;
        d_textureTargets.erase(it);
        // The target frees its texture through destroyTexture above; refused, both are only
        // forgotten.
        UseRenderer([target] { delete target; });
    }
    void destroyAllTextureTargets() override {
        while (!d_textureTargets.empty()) destroyTextureTarget(d_textureTargets.front());
    }

private:
    // A texture of `name` as `make` makes it within the gate; where the gate refuses (or the
    // loss met the making), an empty one, which holds nothing of the renderer's.
    template <class Make>
    CEGUI::Texture& Made(const CEGUI::String& name, Make make) {
        // Throws on a duplicate name before anything is allocated or any driver work is done.
        throwIfNameExists(name);
        GuardedTexture* texture = nullptr;
        // This branch is decided at compile time because a nullptr_t maker cannot be called, so
        // that overload never enters the gate.
        if constexpr (!std::is_same_v<Make, std::nullptr_t>) UseRenderer([&] { texture = make(); });
        if (!texture) texture = new GuardedTexture(*this, *d_driver, name);
        // Registered even when empty, so destroyTexture and name lookups still find it.
        d_textures[name] = texture;
        logTextureCreation(name);
        return *texture;
    }
};

}  // namespace

CEGUI::IrrlichtRenderer& BootstrapGuiSystem(irr::IrrlichtDevice& device) {
    auto* renderer = new GuardedRenderer(device);
    CEGUI::IrrlichtResourceProvider& provider =
        CEGUI::IrrlichtRenderer::createIrrlichtResourceProvider(*device.getFileSystem());
    CEGUI::IrrlichtImageCodec& codec = CEGUI::IrrlichtRenderer::createIrrlichtImageCodec(*device.getVideoDriver());
    // No XML parser is given, so CEGUI uses its default one.
    CEGUI::System::create(*renderer, &provider, nullptr, &codec);
    return *renderer;
}
