#pragma once
// The text form of an OPC quality word, as the data block's QualityString shows it.
#include <cstddef>
#include <cstdint>

// Size of the buffer QualityToText writes into: the longest text,
// "Uncertain, Sensor not accurate, Pegged to high limit", has 52 characters.
inline constexpr std::size_t kQualityTextSize = 53;

// Writes the text of *quality (major status, substatus and limit) into text, which must hold
// kQualityTextSize bytes. Answers 1 when a text was written; a null quality writes "Unknown"
// and answers 0; the major status 2 writes nothing and answers 0.
int QualityToText(const uint16_t* quality, char* text);
