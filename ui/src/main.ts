import { mount } from 'svelte';
import './app.css';
import { rootFor } from './boot';
import { callDirect } from './lib/api';
import ReviewRoot from './review/ReviewRoot.svelte';
import RootView from './shell/RootView.svelte';

// Asked once so the core can clear the window's backdrop; the page does not use the answer.
callDirect('get_appearance').catch(() => {});

const target = document.getElementById('app')!;
mount(rootFor(window.location.hash) === 'review' ? ReviewRoot : RootView, { target });
