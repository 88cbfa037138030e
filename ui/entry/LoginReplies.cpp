// Reads of the login's reply records; see LoginReplies.h.
#include "ui/entry/LoginReplies.h"

#include <cstring>

#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"

uint8_t g_captchaPixels[kCaptchaWidth * kCaptchaHeight * 4];

// The kind and the code are read under one hold of the network lock, so they come from the same
// challenge even while the network thread writes a new one.
uint32_t ReadVerifyChallenge(uint32_t* code) {
    LockNet();
    const uint32_t kind = g_verifyChallenge.kind;
    if (code) *code = g_verifyChallenge.code;
    UnlockNet();
    return kind;
}

void DrawVerifyPicture(uint8_t* rgba) {
    LockNet();
    for (int i = 0; i < kCaptchaPixels; ++i) {
        // A nonzero challenge pixel becomes dark grey (0x10) and a zero one light grey (0xF0),
        // always opaque.
        const uint8_t v = g_verifyChallenge.pixels[i] ? 0x10 : 0xF0;
        uint8_t* px = rgba + i * 4;
        px[0] = px[1] = px[2] = v;
        px[3] = 0xFF;
    }
    UnlockNet();
}

std::string ReadVersionText() {
    LockNet();
    // strnlen stops at kVersionTextBytes, so a text without a terminating zero is cut there; the
    // copy made under the lock stays fixed after the lock is released.
    const std::string text(g_versionText, strnlen(g_versionText, kVersionTextBytes));
    UnlockNet();
    return text;
}
