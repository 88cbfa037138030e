// What the login window reads of the network layer's reply records, under the network
// lock.
#pragma once
#include <cstdint>
#include <string>

#include "net/ReplyRecords.h"  // kCaptchaWidth, kCaptchaHeight

constexpr uint32_t kChallengeCode = 1;     // the server names the code
constexpr uint32_t kChallengePicture = 2;  // the user reads it from a picture

// The last verification challenge's kind (0 none) and, for kind 1, its code.
uint32_t ReadVerifyChallenge(uint32_t* code);
// The challenge's 64 x 32 picture as RGBA into `rgba` (64 * 32 * 4 bytes): dark digits on
// a light ground.
void DrawVerifyPicture(uint8_t* rgba);
// The verification image (RGBA) that the login windows draw and the message box shows.
extern uint8_t g_captchaPixels[kCaptchaWidth * kCaptchaHeight * 4];
// The version reply's update-information text.
std::string ReadVersionText();
