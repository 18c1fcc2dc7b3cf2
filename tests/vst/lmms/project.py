#!/usr/bin/env python3
"""project.py PLUGIN.dll SAMPLE.wav FRAMES RATE OUT.mmp [PROGRAM]

Writes an LMMS 1.2 song: one sample track playing SAMPLE.wav from the start
through the VST 2 effect PLUGIN.dll (wet 100 %, no gate, no auto-quit), track
and master at unity. PROGRAM, when given, is the plug-in program LMMS selects
as it loads the project.
"""
import math
import sys
from xml.sax.saxutils import quoteattr

BPM = 120
TICKS_PER_QUARTER = 48


def main():
    if len(sys.argv) not in (6, 7):
        raise SystemExit(__doc__)
    dll, sample, frames, rate, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    program = ' program="%d"' % int(sys.argv[6]) if len(sys.argv) == 7 else ""
    ticks = int(math.ceil(frames / (rate * 60.0 / (BPM * TICKS_PER_QUARTER)))) + 1
    song = f"""<?xml version="1.0"?>
<!DOCTYPE lmms-project>
<lmms-project version="1.0" creator="LMMS" creatorversion="1.2.2" type="song">
  <head timesig_numerator="4" mastervol="100" timesig_denominator="4" bpm="{BPM}" masterpitch="0"/>
  <song>
    <trackcontainer type="song">
      <track muted="0" type="2" name="Sample track" solo="0">
        <sampletrack pan="0" fxch="0" vol="100">
          <fxchain numofeffects="1" enabled="1">
            <effect autoquit="0" on="1" name="vsteffect" gate="0" wet="1">
              <vsteffectcontrols plugin={quoteattr(dll)}{program} numparams="0" guivisible="0"/>
              <key><attribute name="file" value={quoteattr(dll)}/></key>
            </effect>
          </fxchain>
        </sampletrack>
        <sampletco muted="0" pos="0" len="{ticks}" src={quoteattr(sample)}/>
      </track>
    </trackcontainer>
    <fxmixer>
      <fxchannel num="0" muted="0" volume="1" name="Master"><fxchain numofeffects="0" enabled="0"/></fxchannel>
    </fxmixer>
    <timeline lp1pos="{4 * TICKS_PER_QUARTER}" lpstate="0" lp0pos="0"/>
    <controllers/>
  </song>
</lmms-project>
"""
    with open(out, "w") as f:
        f.write(song)


if __name__ == "__main__":
    main()
