#include "game.hpp"
