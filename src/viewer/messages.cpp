#include "viewer/messages.h"

#include "platform/console.h"

using platform::ConsoleWrite;

void PrintBanner(int lines) {
  ConsoleWrite("TORVIS Image Viewer\n");
  ConsoleWrite("Copyright (C) Torvis Imaging Software\n");
  ConsoleWrite("All rights reserved.\n");
  if (lines >= 4) ConsoleWrite("Images to VGA, Super VGA and TARGA screens\n");
}

void PrintVersionLine() {
  ConsoleWrite("\n");
  ConsoleWrite(kVersionText);
  ConsoleWrite("\n");
}

void PrintUsage(bool longEnding) {
  ConsoleWrite("USEAGE: TORVIS <source file> [/option1] [/option2] [/option3] [/option4]\n\n");
  ConsoleWrite("<source file> is any VORN, JFIF, or JTIF compressed file formats\n");
  ConsoleWrite("              or TGA, TIFF, PCX, GIF, BMP image file formats\n");
  ConsoleWrite("[option1] /TA for TARGA16, TARGA24, or TARGA32\n");
  ConsoleWrite(" or       /V320  display to FAST SUPER VGA 320X200\n");
  ConsoleWrite("          /V640  display to FAST SUPER VGA 640X480\n");
  ConsoleWrite("          /V800  display to FAST SUPER VGA 800X600\n");
  ConsoleWrite("          /V1024 display to FAST SUPER VGA 1024X768\n");
  ConsoleWrite("[option2] /T# number of seconds to keep image displayed on the screen\n");
  ConsoleWrite("[option3] /X# the X (horizontal) position of the image displayed on the screen\n");
  ConsoleWrite("[option4] /Y# the Y (vertical) position of the image displayed on the screen\n\n");
  ConsoleWrite("EXAMPLE TORVIS *.* /T4 /X20 /Y20\n");
  ConsoleWrite("Will display all image files to the VGA/SuperVGA screen at the best resolution\nfor the selected image file");
  ConsoleWrite(longEnding ? "\n\n\n" : "\n");
}
