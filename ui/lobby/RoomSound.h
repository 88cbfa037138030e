// The room's arrival sound: Sound/challenge.wav of the program's folder, played through
// SDL audio without waiting for it. A missing file or audio device plays nothing.
#pragma once

void PlayArrivalSound();
// Called on every play request (tests count them); null removes it.
void SetArrivalSoundObserver(void (*observer)());
// Closes the audio device the sound opened.
void CloseArrivalSound();
