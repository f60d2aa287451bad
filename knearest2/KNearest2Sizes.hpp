#pragma once
// oclKNearest2's fixed sizes; the analysis's work model reads the same values.
inline constexpr unsigned kKNearest2TestPatterns = 32;
inline constexpr unsigned kKNearest2TrainingPatterns = 8;
inline constexpr unsigned kKNearest2Features = 16;
