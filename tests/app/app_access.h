// The application's private objects, for tests that check what it sent to
// them: its graph's slots, its widgets and records, the meter lines.
#pragma once

#include "plugin/app/KT_Application.h"

// Gives tests direct references to an application's private members, so a read sees the live state
// and a write changes it. It owns nothing, so the application must outlive it. The pointer members
// are bound as references to the pointers themselves, which lets a test empty a widget slot.
struct KT_ApplicationTestAccess {
  explicit KT_ApplicationTestAccess(KT_Application& a) : app(a) {}

  // Stays the first member: the initialisers below read it, and members are initialised in the
  // order of their declaration.
  KT_Application& app;
  int32_t& meterPhase = app.meterPhase;
  KT_Soundpipe*& pipe = app.pipe;
  KT_Buffer*& buf_i = app.buf_i;
  KT_Buffer*& buf_r1 = app.buf_r1;
  KT_Application::Effects& fx = app.fx;
  KT_Wid_Pal_Line& inputLine = app.inputLine;
  KT_Wid_Pal_Line& outputLine = app.outputLine;
  KT_Wid* (&widgets)[KT_Application::numWidgets] = app.widgets;
  KT_Win*& window = app.window;
  KT_Application::Band (&bandRecords)[KT_Application::bands] = app.bandRecords;
  KT_Dlg_File& dialog = app.dialog;
  kt_app::DistortionParam& distortionState = app.distortionState;
  kt_app::StateParam (&state)[KT_Application::bands] = app.state;
  kt_app::Tone1Param (&tone1)[KT_Application::bands] = app.tone1;
  kt_app::Band1Param (&band1)[KT_Application::bands] = app.band1;
  kt_app::LevelParam (&level)[KT_Application::bands] = app.level;
  kt_app::Tone2Param (&tone2)[KT_Application::bands] = app.tone2;
  kt_app::SpeakerParam& speaker = app.speaker;
  kt_app::LoadParam& loadParam = app.loadParam;
  kt_app::SaveParam& saveParam = app.saveParam;

  void sendLevelGain(int b) { app.sendLevelGain(b); }
  KT_Graph& graph() { return app; }
};
