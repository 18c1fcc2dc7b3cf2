-- process.lua DIR NAME RATE PERIOD TYPE PLUGIN OUT_DIR OUT_NAME PRESET_UUID [INDEX=VALUE ...]
-- Run by ardour7-lua. Loads the session, inserts the plug-in as the first
-- processor of track "In", sets parameters by control index, lists every
-- control, saves the session and exports the session range of the master
-- bus with the given export preset (freewheeling).
--   TYPE lv2: PLUGIN is its URI, VALUE a plain value;
--   TYPE vst (or lxvst): PLUGIN the Linux VST 2 module, VALUE normalised 0..1;
--   TYPE vst3: PLUGIN the bundle, VALUE normalised 0..1 (set in the plain
--   units Ardour reports as the parameter's range).
local dir, name, rate, period, ptype, plugin, outdir, outname, preset =
  arg[1], arg[2], tonumber (arg[3]), tonumber (arg[4]), string.lower (arg[5]), arg[6], arg[7], arg[8], arg[9]
local kinds = {lv2 = ARDOUR.PluginType.LV2, vst = ARDOUR.PluginType.LXVST, lxvst = ARDOUR.PluginType.LXVST,
               vst3 = ARDOUR.PluginType.VST3}
local kind = kinds[ptype]
assert (kind, "TYPE is lv2, vst or vst3, not " .. arg[5])
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend and not backend:isnil (), "Ardour's dummy backend is not available")
backend:set_device_name ("Silence")
backend:set_sample_rate (rate)
if period and period > 0 then backend:set_buffer_size (period) end
assert (AudioEngine:start (false) == 0, "audio engine did not start")
assert (load_session (dir, name), "load_session failed")
print ("HOSTCHECK session rate", Session:nominal_sample_rate (), "block", Session:get_block_size ())

local track = Session:route_by_name ("In")
assert (not track:isnil (), "track 'In' missing")
track:set_strict_io (false) -- a 1-in/2-out plug-in widens the mono track to stereo

-- A VST 3 is listed under the module inside its bundle.
local pinfo
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.type == kind and (p.unique_id == plugin or string.sub (p.path, 1, #plugin) == plugin) then pinfo = p end
end
assert (pinfo, "Ardour did not list the " .. ptype .. " plug-in " .. plugin)
print ("HOSTCHECK plugin", pinfo.name, "unique-id", pinfo.unique_id, "by", pinfo.creator, "category", pinfo.category)

local proc = ARDOUR.LuaAPI.new_plugin (Session, pinfo.unique_id, kind, "")
assert (not proc:isnil (), "Ardour could not instantiate the plug-in")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "add_processor_by_index failed")
local pi = proc:to_insert ()
local plug = pi:plugin (0)

-- Controls numbered as set_processor_param counts them; Ardour's own
-- parameter numbers count an LV2 plug-in's audio ports too.
local controls = {}
for id = 0, plug:parameter_count () - 1 do
  if plug:parameter_is_control (id) then
    local _, t = plug:get_parameter_descriptor (id, ARDOUR.ParameterDescriptor ())
    controls[#controls + 1] = t[2]
  end
end

for i = 10, #arg do
  local k, v = string.match (arg[i], "^(%d+)=(.+)$")
  local idx, x = tonumber (k), tonumber (v)
  assert (idx and x and idx < #controls, "bad parameter assignment: " .. arg[i])
  local d, value = controls[idx + 1], x
  if ptype == "vst3" then
    if d.toggled then value = x > 0.5 and 1 or 0 else value = d.lower + x * (d.upper - d.lower) end
  end
  assert (ARDOUR.LuaAPI.set_processor_param (proc, idx, value), "setting parameter " .. k .. " failed")
end

for n, d in ipairs (controls) do
  print (string.format ("HOSTCHECK param %d '%s' = %.9g [%.9g .. %.9g] toggled %s", n - 1, d.label,
                        ARDOUR.LuaAPI.get_processor_param (proc, n - 1), d.lower, d.upper, tostring (d.toggled)))
end
print ("HOSTCHECK insert audio in", pi:input_streams ():n_audio (), "out", pi:output_streams ():n_audio (),
       "latency", proc:to_latent ():effective_latency ())

Session:save_state ("", false, false, false, false, false)

local e = Session:simple_export ()
e:set_folder (outdir)
e:set_name (outname)
assert (e:set_preset (preset), "export preset " .. preset .. " not found")
assert (e:check_outputs (), "master bus has no outputs to export")
assert (e:run_export (), "export failed")
print ("HOSTCHECK export done")
-- Lua still holds the track, the plug-in, its controls and the export;
-- they go before the session does, or their destructors later read the
-- freed session.
track, proc, pi, plug, controls, e = nil, nil, nil, nil, nil, nil
collectgarbage ()
close_session ()
