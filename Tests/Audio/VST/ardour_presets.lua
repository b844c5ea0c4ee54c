-- Run by ardour7-lua (headless session, dummy engine): chooses presets through Ardour's own preset list,
-- as its preset box does, first a user preset file of the home's ~/.vst3/presets, then the factory program
-- "Guitar Drive". Each choice is made while the transport rolls, so that the plug-in's blocks play on
-- ("<tag> rolling true" once it rolls, at most 5 s after it is asked to). After each choice Ardour's latency
-- is polled every 10 ms until it is the one expected (or 30 s have passed) and printed with the time it took
-- ("<tag> live latency N after W ms"): a choice that moves it is made by the plug-in's blocks, once its new
-- sound is ready, and the plug-in then tells Ardour.
-- Then the values Ardour shows are printed ("<tag> live <index> <value>"), the session is saved and opened
-- again, and the values and latency the plug-in gives the reopened session are printed ("<tag> <index>
-- <value>", "<tag> latency N"). Arguments: the session folder (must not exist), the user preset's name and
-- the latency it brings.
local dir, userPreset, userLatency = arg[1], arg[2], tonumber(arg[3])
assert(create_session(dir, "presets", 48000), "cannot create the session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Mag Stage", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
print("inserted", track:add_processor_by_index(proc, 0, nil, true))
local before = proc:signal_latency()
print("latency before", before)

for _, choice in ipairs({{"user", userPreset, userLatency}, {"factory", "Guitar Drive", before}}) do
  local tag, label, expected = choice[1], choice[2], choice[3]
  local plugin = proc:to_insert():plugin(0)
  local preset = plugin:preset_by_label(label)
  assert(preset and preset.label == label, "Ardour does not list the preset " .. label)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local asked = 0
  while not Session:transport_rolling() and asked < 5000 do
    ARDOUR.LuaAPI.usleep(10000)
    asked = asked + 10
  end
  print(tag .. " rolling", Session:transport_rolling())
  print("chosen", tag, plugin:load_preset(preset))
  local waited = 0
  while proc:signal_latency() ~= expected and waited < 30000 do
    ARDOUR.LuaAPI.usleep(10000)
    waited = waited + 10
  end
  print(tag .. " live latency", proc:signal_latency(), "after", waited, "ms")
  ARDOUR.LuaAPI.usleep(100000)
  for i = 0, 11 do print(tag .. " live", i, string.format("%.9f", ARDOUR.LuaAPI.get_processor_param(proc, i))) end
  Session:save_state("", false, false, false, false, false)
  close_session()
  assert(load_session(dir, "presets"), "cannot reload the session")
  proc = Session:route_by_name("Stereo"):nth_plugin(0)
  for i = 0, 11 do print(tag, i, string.format("%.9f", ARDOUR.LuaAPI.get_processor_param(proc, i))) end
  print(tag .. " latency", proc:signal_latency())
end
print("done")
