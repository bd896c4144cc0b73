#pragma once

#include <juce_graphics/juce_graphics.h>

// The panel's fourteen colours. Everything the editor draws takes its colour from here, or from
// these with an alpha, brighter or darker applied.
namespace hv
{
inline const juce::Colour desk { 0xFFD9D8D3 };   // window background around the panel
inline const juce::Colour unit { 0xFFECEBE6 };   // the panel
inline const juce::Colour edge { 0xFFC8C6BF };   // panel edge and shadows, dial rim, key base
inline const juce::Colour key { 0xFFF6F5F1 };    // dial body and pointer, key face
inline const juce::Colour ink { 0xFF121211 };    // wordmark, key names
inline const juce::Colour dim { 0xFF77756F };    // header text, captions, key numbers, major ticks
inline const juce::Colour hair { 0xFFD3D1CA };   // dial track, unlit key lamp
inline const juce::Colour accent { 0xFF2B45FF }; // wordmark bar, header lamp, value arc, lit lamp
inline const juce::Colour lit { 0xFF5A6EFF };    // display label, live columns, played take, done cells
inline const juce::Colour tally { 0xFFE8322B };  // capturing, failure
inline const juce::Colour lcd { 0xFF101211 };    // display background, drop veil, lit-chip lettering
inline const juce::Colour lcdInk { 0xFFEDECE5 }; // display lettering, lit chips, unplayed take
inline const juce::Colour lcdDim { 0xFF6F6E68 }; // idle columns, unlit-chip lettering
inline const juce::Colour lcdOff { 0xFF2B2D2B }; // unlit chip outlines, pending progress cells
} // namespace hv
