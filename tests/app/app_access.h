// The application's private objects, for tests that check what it sent to
// them: its graph's slots, its widgets and records, the meter lines.
#pragma once

#include "plugin/app/KT_Application.h"

struct KT_ApplicationTestAccess {
  explicit KT_ApplicationTestAccess(KT_Application& a) : app(a) {}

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
  // The records of a group of band parameters, band by band.
  struct Bands {
    KT_Application& app;
    int32_t first;
    kt_app::Param& operator[](int32_t b) const { return *app.params[first + b]; }
  };
  kt_app::Param& distortionState = *app.params[KT_Application::P_DISTORTION];
  Bands state{app, KT_Application::P_STATE};
  Bands tone1{app, KT_Application::P_TONE1};
  Bands band1{app, KT_Application::P_BAND1};
  Bands level{app, KT_Application::P_LEVEL};
  Bands tone2{app, KT_Application::P_TONE2};
  kt_app::Param& speaker = *app.params[KT_Application::P_SPEAKER];
  kt_app::LoadParam& loadParam = app.loadParam;
  kt_app::SaveParam& saveParam = app.saveParam;
  KT_Wid_Menu& presetMenu = app.presetMenu_;

  void sendLevelGain(int b) { app.sendLevelGain(b); }
  KT_Graph& graph() { return app; }
};
