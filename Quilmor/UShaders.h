#pragma once
// The GLSL sources of the scene's two programs (the files in shaders/, built in).
extern const char* const SPointsVert;
extern const char* const SPointsFrag;
extern const char* const SLinesVert;
extern const char* const SLinesFrag;
