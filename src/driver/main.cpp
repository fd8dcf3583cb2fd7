// main.cpp - the self-extractor's entry point
#include "driver.h"

int main(int argc, char **argv)
{
    extractor_main(argc, argv);
}
