#pragma once
// Draws a vector page with QPainter at offset 0 and scale 1: one page unit is one pixel,
// x to the right and y downwards. Lines are antialiased; texts use the installed font of
// the entity's name with its size as the pixel height. Painting text needs a running
// QGuiApplication.
#include "Platform/VectorPage.h"

class QImage;
class QPainter;

// The page's entities in the order they were added, over whatever the painter holds.
void RenderPage(const TvVectorialPage& Page, QPainter& Painter);

// Fills the whole image white, then renders the page onto it. A null image is left alone.
void WriteToImage(const TvVectorialPage& Page, QImage& Image);
