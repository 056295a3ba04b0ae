// The picture assignments as one reactive value for every slot picture on the page: a long list
// draws hundreds of them, and a store subscription each would cost more than the picture.
import { get } from 'svelte/store';
import { uiAssetRuntimeStore, type UiAssetRuntime } from './uiAssets';

let runtime = $state.raw<UiAssetRuntime>(get(uiAssetRuntimeStore));
uiAssetRuntimeStore.subscribe((next) => {
  runtime = next;
});

export const uiAssetRuntime = {
  get current(): UiAssetRuntime {
    return runtime;
  },
};
