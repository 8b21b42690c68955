-- One step of an Ardour row of the DAW table, run by ardour7-lua (Ardour's own session tool, on
-- its "None (Dummy)" backend). ArdourDriver.cpp writes `row` above this text: the step, the
-- session, the plug-in to add and the settings to make. Every result is a line on stdout:
-- "KOV", a tab, a word and its tab-separated fields; the last one is "KOV DONE".

local function say (...)
	print ("KOV\t" .. table.concat ({ ... }, "\t"))
end

local function fail (why)
	say ("FAILED", why)
	error (why)
end

local typeNames = {
	[ARDOUR.PluginType.LV2] = "LV2",
	[ARDOUR.PluginType.VST3] = "VST3",
	[ARDOUR.PluginType.LADSPA] = "LADSPA",
	[ARDOUR.PluginType.LXVST] = "LXVST",
}

-- Every plug-in Ardour's plug-in manager lists, apart from the Lua scripts Ardour ships as part
-- of itself.
local function reportScan ()
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type ~= ARDOUR.PluginType.Lua then
			say ("FOUND", typeNames[p.type] or tostring (p.type), p.name, p.creator, p.category,
			     tostring (p.n_inputs:n_audio ()), tostring (p.n_outputs:n_audio ()), p.path)
		end
	end
end

-- Lets the engine run `frames` frames of its own cycles with the transport stopped: the track
-- then plays silence through its plug-ins, as Ardour does between two plays, and values set
-- through controls reach the plug-in. `row.arrive` is a few cycles; `row.settle` is long enough
-- for the gate to close for good, so every bounce meets it in the same state.
local function idle (frames)
	local start = AudioEngine:processed_samples ()
	while AudioEngine:processed_samples () - start < frames do
		ARDOUR.LuaAPI.usleep (5000)
	end
end

local function theTrack ()
	local route = Session:route_by_name (row.track)
	if route:isnil () then fail ("no track " .. row.track) end
	return route:to_track ()
end

-- Ardour's "bounce with processing": the track's playlist through its processors up to its
-- outputs (the panner is in the outputs, so it is not part of it), into new files.
local function bounce (track, label)
	local region = track:bounce_range (0, row.frames, ARDOUR.InterThreadInfo (), track:main_outs (), false, label, false)
	if region:isnil () then fail ("bounce " .. label) end
	local audio = region:to_audioregion ()
	local paths = {}
	for c = 0, audio:n_channels () - 1 do
		paths[#paths + 1] = audio:source (c):to_filesource ():path ()
	end
	say ("BOUNCE", label, table.unpack (paths))
end

-- The insert's control for one of our parameters: VST3 controls are named as the plug-in names
-- them ("Threshold"), LV2 patch properties by their URI ("property-urn:kovaudio:gate:threshold").
-- The first in Ardour's order: JUCE's VST3 client adds a host "Bypass" after ours.
local function control (insert, id)
	local automatable = insert:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local c = automatable:automation_control (parameter, false)
		local name = c:name ()
		if name:lower () == id or name:sub (-(#id + 1)) == ":" .. id then return c end
	end
	fail ("no control for " .. id)
end

local function set (insert, id, value)
	control (insert, id):set_value (value, PBD.GroupControlDisposition.NoGroup)
end

local function ourInsert (track)
	local p = track:nth_plugin (0)
	if p:isnil () then fail ("no plug-in on the track") end
	local insert = p:to_insert ()
	if insert:plugin (0):name () ~= row.plugin then fail ("the track's plug-in is " .. insert:plugin (0):name ()) end
	return insert
end

if row.step == "create" then
	if not create_session (row.folder, row.name, row.rate) then fail ("create_session") end
	reportScan ()
	local tracks = Session:new_audio_track (2, 2, nil, 1, row.track, ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	if tracks:size () ~= 1 then fail ("new_audio_track") end
	Session:save_state ("", false, false, false, false, false)
	close_session ()

elseif row.step == "play" then
	if not load_session (row.folder, row.name) then fail ("load_session") end
	local track = theTrack ()
	local lengths = {}
	for r in track:playlist ():region_list ():iter () do lengths[#lengths + 1] = r:length ():samples () end
	if #lengths ~= 1 or lengths[1] ~= row.frames then fail ("the track does not play the test's file") end

	-- As the plug-in list adds it: by the name Ardour's scan gave it, in the row's format.
	local processor = ARDOUR.LuaAPI.new_plugin (Session, row.plugin, row.type, "")
	if processor:isnil () then fail ("Ardour cannot make " .. row.plugin) end
	if track:add_processor_by_index (processor, 0, nil, true) ~= 0 then fail ("add_processor_by_index") end
	local insert = ourInsert (track)
	local plugin = insert:plugin (0)

	-- A factory preset from Ardour's preset list, then some settings through Ardour's controls.
	local preset = plugin:preset_by_label (row.preset)
	if not preset then fail ("no preset " .. row.preset .. " in Ardour's list") end
	if not plugin:load_preset (preset) then fail ("load_preset " .. row.preset) end
	say ("PRESET", preset.label, preset.uri)
	idle (row.arrive)
	for _, s in ipairs (row.settings) do
		set (insert, s.id, s.value)
	end
	idle (row.settle)
	bounce (track, "played")

	set (insert, "bypass", 1)
	idle (row.arrive)
	bounce (track, "bypassed")
	set (insert, "bypass", 0)

	-- The processor's own switch in the mixer strip, then deactivating it outright.
	insert:enable (false)
	bounce (track, "switchedOff")
	insert:enable (true)
	insert:deactivate ()
	if insert:active () then fail ("still active after deactivate") end
	bounce (track, "deactivated")
	insert:activate ()
	idle (row.settle)
	bounce (track, "reactivated")

	Session:save_state ("", false, false, false, false, false)
	close_session ()

elseif row.step == "reopen" then
	if not load_session (row.folder, row.name) then fail ("load_session") end
	local track = theTrack ()
	ourInsert (track)
	idle (row.settle)
	bounce (track, "reopened")
	close_session ()
end

say ("DONE")
