#pragma once

// The drawings take the setup flow's own steps.
#include "Velvane/setup/OnboardingStep.hpp"
