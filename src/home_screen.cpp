#include "home_screen.h"

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent) {}
