/*
 * Loads layouts under a parent and adds or destroys single-file images through CEGUI's window,
 * image and renderer singletons, so that a repeated or failed opening leaves no stray window or
 * texture.
 */
#include "shell/WindowLoad.h"

#include <CEGUI/CEGUI.h>

CEGUI::Window* LoadLayoutUnder(CEGUI::Window* parent, const CEGUI::String& file,
                               CEGUI::Window* (*load)(const CEGUI::String&)) {
    if (!parent) return nullptr;
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* root = load ? load(file) : windows.loadLayoutFromFile(file);
    if (!root) return nullptr;
    // A second tree of the same name cannot be added; it would be left to no one.
    if (parent->isChild(root->getName())) {
        windows.destroyWindow(root);
        return nullptr;
    }
    try {
        parent->addChild(root);
    } catch (...) {
        // The adding may have attached the root before throwing: it is detached before being
        // destroyed, then the exception passes on.
        if (root->getParent()) root->getParent()->removeChild(root);
        windows.destroyWindow(root);
        throw;
    }
    return root;
}

void AddImageFromFile(const CEGUI::String& name, const CEGUI::String& file) {
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    if (images.isDefined(name)) return;
    CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
    // Only a texture left without its image is dropped, so the image file can create it again.
    if (renderer->isTextureDefined(name)) renderer->destroyTexture(name);
    images.addFromImageFile(name, file);
}

void DestroyImageFromFile(const CEGUI::String& name) {
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    if (images.isDefined(name)) images.destroy(name);
    CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
    if (renderer->isTextureDefined(name)) renderer->destroyTexture(name);
}
