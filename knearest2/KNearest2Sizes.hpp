#pragma once
// oclKNearest2's fixed sizes; the analysis's work model and the runner's device checks
// read the same values.
inline constexpr unsigned kKNearest2TestPatterns = 32;
inline constexpr unsigned kKNearest2TrainingPatterns = 8;
inline constexpr unsigned kKNearest2Features = 16;
// Work-items (test patterns) per work-group of its launch.
inline constexpr unsigned kKNearest2WorkGroupSize = 8;
