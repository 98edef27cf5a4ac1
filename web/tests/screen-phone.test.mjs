// The screen of a save state at 390 x 844 (the cases: screen_cases.mjs).
import { screenTests } from "./screen_cases.mjs";

screenTests("phone");
