// A picture file (a PNG a program under test wrote) read through Irrlicht's image loader:
// a null device needs no display.
#pragma once
#include <irrlicht.h>

#include <algorithm>
#include <filesystem>

namespace testsupport {

class PictureFile {
public:
    struct Rgb {
        int r, g, b;
    };

    explicit PictureFile(const std::filesystem::path& png) {
        irr::SIrrlichtCreationParameters p;
        p.DriverType = irr::video::EDT_NULL;
        p.LoggingLevel = irr::ELL_NONE;
        device_ = irr::createDeviceEx(p);
        if (device_) image_ = device_->getVideoDriver()->createImageFromFile(png.c_str());
    }
    ~PictureFile() {
        if (image_) image_->drop();
        if (device_) device_->drop();
    }
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    bool ok() const { return image_ != nullptr; }
    const irr::video::IImage* Image() const { return image_; }
    irr::u32 width() const { return image_->getDimension().Width; }
    irr::u32 height() const { return image_->getDimension().Height; }
    Rgb At(irr::u32 x, irr::u32 y) const {
        irr::video::SColor c = image_->getPixel(x, y);
        return {int(c.getRed()), int(c.getGreen()), int(c.getBlue())};
    }
    // The highest of the pixels' darkest channel inside [x0, x1) x [y0, y1): light text on
    // a dark panel shows as a high value.
    int Brightest(irr::u32 x0, irr::u32 y0, irr::u32 x1, irr::u32 y1) const {
        int best = 0;
        for (irr::u32 y = y0; y < y1; ++y)
            for (irr::u32 x = x0; x < x1; ++x) {
                Rgb c = At(x, y);
                best = std::max(best, std::min({c.r, c.g, c.b}));
            }
        return best;
    }

private:
    irr::IrrlichtDevice* device_ = nullptr;
    irr::video::IImage* image_ = nullptr;
};

}  // namespace testsupport
