-- Run by ardour7-lua (headless session, dummy engine): puts the product on a stereo track, lists its
-- parameters, sets two of them, lets the engine run, saves, reloads and reads them back with the
-- plug-in's latency as the session sees it; every parameter's value is printed before the save
-- ("before") and after the reload ("after"). Argument: the session folder (must not exist).
local dir = arg[1]
assert(create_session(dir, "product", 48000), "cannot create the session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Mag Stage", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
print("inserted", track:add_processor_by_index(proc, 0, nil, true))
local plugin = proc:to_insert():plugin(0)
print("plugin", plugin:name(), plugin:unique_id())
local controls = {}
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
    print("param", i, plugin:parameter_label(i))
    controls[#controls + 1] = i
  end
end
local function printAll(label, p)
  for _, i in ipairs(controls) do
    print(label, i, string.format("%.9f", ARDOUR.LuaAPI.get_processor_param(p, i)))
  end
end
print("set", ARDOUR.LuaAPI.set_processor_param(proc, 1, 0.25), ARDOUR.LuaAPI.set_processor_param(proc, 4, 0.75))
ARDOUR.LuaAPI.usleep(300000)
print("value", ARDOUR.LuaAPI.get_processor_param(proc, 1), ARDOUR.LuaAPI.get_processor_param(proc, 4))
print("latency", proc:signal_latency())
printAll("before", proc)
Session:save_state("", false, false, false, false, false)
close_session()
assert(load_session(dir, "product"), "cannot reload the session")
local again = Session:route_by_name("Stereo"):nth_plugin(0)
print("reloaded", ARDOUR.LuaAPI.get_processor_param(again, 1), ARDOUR.LuaAPI.get_processor_param(again, 4))
print("reloaded latency", again:signal_latency())
printAll("after", again)
print("done")
